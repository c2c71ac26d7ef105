// Rotation and threshold set-up for a set of capture channels: prot and pth, values scaled by
// 32768 and rounded half to even at construction, channel mask in hexadecimal.
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

using namespace instr;

namespace {

nb::handle g_IRProt, g_IRPth;

Name fre{"fre"}, rotation_real{"rotation_real"}, rotation_imag{"rotation_imag"},
    threshold{"threshold"}, freq_list{"freq_list"};

// round(x * 32768)
nb::object scaled(nb::handle x) { return py_round(py_mul(x, cint(32768))); }

nb::object hex_mask(nb::handle self) {
    nb::object mask = channel_mask(host::getattr(self, fre));
    return host::steal(PyNumber_ToBase(mask.ptr(), 16));
}

nb::object prot_init(nb::handle self, const Args& a) {
    static Name rotation("rotation"), real("real"), imag("imag");
    Bound b = bind(a, "IRProt.__init__", {{&freq_list, {}}, {&rotation, {}}});
    next_init(g_IRProt, self, b.rest());
    host::setattr(self, fre, b[0]);
    host::setattr(self, rotation_real, py_int(scaled(host::getattr(b[1], real))));
    host::setattr(self, rotation_imag, py_int(scaled(host::getattr(b[1], imag))));
    host::setattr(self, n::real_wait_time, cint(6));
    return nb::none();
}

nb::object prot_text(nb::handle self) {
    nb::object mask = hex_mask(self);
    Line line("prot ");
    line.operand(mask).lit(' ').operand(host::getattr(self, rotation_real)).lit(' ');
    return line.operand(host::getattr(self, rotation_imag)).str();
}

nb::object pth_init(nb::handle self, const Args& a) {
    Bound b = bind(a, "IRPth.__init__", {{&freq_list, {}}, {&threshold, {}}});
    next_init(g_IRPth, self, b.rest());
    host::setattr(self, fre, b[0]);
    host::setattr(self, threshold, scaled(b[1]));
    host::setattr(self, n::real_wait_time, cint(6));
    return nb::none();
}

nb::object pth_text(nb::handle self) {
    nb::object mask = hex_mask(self);
    Line line("pth ");
    return line.operand(mask).lit(' ').operand(host::getattr(self, threshold)).str();
}

}  // namespace

nb::object build_IRProt(Opnodes& m) {
    nb::dict ns;
    def_method<prot_init>(ns, "__init__");
    def_getter<konst<1>>(ns, "overhead");
    def_getter<konst<6>>(ns, "wait_time");
    def_method<prot_text>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRProt", {m.PreIR}, ns);
    g_IRProt = keep(cls);
    return cls;
}

nb::object build_IRPth(Opnodes& m) {
    nb::dict ns;
    def_method<pth_init>(ns, "__init__");
    def_getter<konst<1>>(ns, "overhead");
    def_getter<konst<6>>(ns, "wait_time");
    def_method<pth_text>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRPth", {m.PreIR}, ns);
    g_IRPth = keep(cls);
    return cls;
}

}  // namespace opnodes
