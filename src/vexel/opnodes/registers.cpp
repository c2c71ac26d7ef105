// Register instructions: movi, vxw, nlw, jmov, and the silent IRAdd that the timing rule drops.
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

using namespace instr;

namespace {

nb::handle g_IRMov, g_IRVxw, g_IRNlw, g_IRJmov;

Name register_idx{"register_idx"}, reg_value{"reg_value"}, feedback_rd_chnl{"feedback_rd_chnl"};

// "<head><idx>"
template <const char* Head>
nb::object reg_text(nb::handle self) {
    return Line(Head).operand(host::getattr(self, n::idx)).str();
}
constexpr char kVxw[] = "vxw %A", kNlw[] = "nlw %A", kJmov[] = "jmov %A";
constexpr char kVxwInit[] = "IRVxw.__init__", kJmovInit[] = "IRJmov.__init__";

// Constructor taking one register index, stored as idx.
template <nb::handle* Cls, const char* Fname>
nb::object one_reg_init(nb::handle self, const Args& a) {
    Bound b = bind(a, Fname, {{&register_idx, {}}});
    next_init(*Cls, self, b.rest());
    host::setattr(self, n::idx, b[0]);
    return nb::none();
}

// ---- IRMov

nb::object mov_init(nb::handle self, const Args& a) {
    static Name value("value");
    Bound b = bind(a, "IRMov.__init__", {{&register_idx, {}}, {&value, {}}});
    next_init(g_IRMov, self, b.rest());
    host::setattr(self, n::idx, b[0]);
    host::setattr(self, reg_value, b[1]);
    return nb::none();
}

nb::object mov_text(nb::handle self) {
    Line line("movi %A");
    line.operand(host::getattr(self, n::idx)).lit(' ').operand(host::getattr(self, reg_value));
    return line.str();
}

// ---- IRNlw

nb::object nlw_init(nb::handle self, const Args& a) {
    Bound b = bind(a, "IRNlw.__init__", {{&feedback_rd_chnl, {}}});
    next_init(g_IRNlw, self, b.rest());
    host::setattr(self, n::idx, cint(0));
    host::setattr(self, feedback_rd_chnl, b[0]);
    return nb::none();
}

nb::object nlw_set_idx(nb::handle self, const Args& a) {
    Bound b = bind(a, "IRNlw.set_idx", {{&register_idx, {}}}, false);
    host::setattr(self, n::idx, b[0]);
    return nb::none();
}

}  // namespace

nb::object build_IRAdd(Opnodes& m) {
    nb::dict ns;
    def_getter<konst<2>>(ns, "overhead");
    def_getter<konst<2>>(ns, "wait_time");
    def_method<empty_text>(ns, "_pack_cmd");
    return make_node_class(m, "IRAdd", {m.ReconstitutionIR}, ns);
}

nb::object build_IRMov(Opnodes& m) {
    nb::dict ns;
    def_method<mov_init>(ns, "__init__");
    def_method<node_str>(ns, "__str__");
    def_method<nothing>(ns, "_check_attr");
    def_getter<konst<1>>(ns, "overhead");
    def_getter<konst<1>>(ns, "wait_time");
    def_method<mov_text>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRMov", {m.PreIR}, ns);
    g_IRMov = keep(cls);
    return cls;
}

nb::object build_IRVxw(Opnodes& m) {
    nb::dict ns;
    def_method<one_reg_init<&g_IRVxw, kVxwInit>>(ns, "__init__");
    def_getter<konst<1>>(ns, "overhead");
    def_getter<konst<2>>(ns, "wait_time");
    def_method<reg_text<kVxw>>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRVxw", {m.OverlapIR}, ns);
    g_IRVxw = keep(cls);
    return cls;
}

nb::object build_IRNlw(Opnodes& m) {
    nb::dict ns;
    def_method<nlw_init>(ns, "__init__");
    def_getter<konst<1>>(ns, "overhead");
    def_getter<konst<3>>(ns, "wait_time");
    def_method<nlw_set_idx>(ns, "set_idx");
    def_method<reg_text<kNlw>>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRNlw", {m.OverlapIR}, ns);
    g_IRNlw = keep(cls);
    return cls;
}

nb::object build_IRJmov(Opnodes& m) {
    nb::dict ns;
    def_method<one_reg_init<&g_IRJmov, kJmovInit>>(ns, "__init__");
    def_getter<konst<1>>(ns, "overhead");
    def_getter<konst<3>>(ns, "wait_time");
    def_method<reg_text<kJmov>>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRJmov", {m.OverlapIR}, ns);
    g_IRJmov = keep(cls);
    return cls;
}

}  // namespace opnodes
