// Rotation and threshold set-up for a set of capture channels: prot and pth, values scaled by
// 32768 and rounded half to even at construction, channel mask in hexadecimal.
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

using namespace instr;

namespace {

// Builds the two set-up node classes IRProt and IRPth. Each has PreIR as its base and is made
// through make_node_class. Each constructor binds its two named parameters and hands the remaining
// arguments to the next __init__ in the chain, found through the class handle kept in g_IRProt or
// g_IRPth. It then stores the channel list as fre and the value times 32768, rounded, and fixes
// real_wait_time at 6. The build function fills that handle, so it must have run before any
// instance is made. The _pack_cmd methods read the stored attributes back and print a mnemonic,
// the channel mask in base 16 and the stored numbers.
nb::handle g_IRProt, g_IRPth;

// Attribute names shared by both classes: fre holds the channel list as passed, rotation_real and
// rotation_imag are used only by IRProt, and threshold only by IRPth.
Name fre{"fre"}, rotation_real{"rotation_real"}, rotation_imag{"rotation_imag"},
    threshold{"threshold"};

// round(x * 32768)
nb::object scaled(nb::handle x) { return py_round(host::mul(x, cint(32768))); }

// Turns the stored fre into a mask through channel_mask and prints it with PyNumber_ToBase in base
// 16, which includes Python's 0x prefix; a mask of 5 prints as 0x5.
nb::object hex_mask(nb::handle self) {
    nb::object mask = channel_mask(host::getattr(self, fre));
    return host::steal(PyNumber_ToBase(mask.ptr(), 16));
}

// Each constructor has two named parameters besides self and gathers any other keywords in kwargs,
// so they can be passed up the chain; the _pack_cmd signatures take self only.
constexpr Param kProtParams[] = {{"freq_list"}, {"rotation"}};
constexpr Signature kProtInit{"IRProt.__init__", kProtParams, kSelf, "kwargs"};
constexpr Signature kProtPack{"IRProt._pack_cmd", kSelf};
constexpr Param kPthParams[] = {{"freq_list"}, {"threshold"}};
constexpr Signature kPthInit{"IRPth.__init__", kPthParams, kSelf, "kwargs"};
constexpr Signature kPthPack{"IRPth._pack_cmd", kSelf};

nb::object prot_init(nb::handle self, const Args& a) {
    // The parts are read as attributes, so rotation may be any object with real and imag, complex
    // numbers included.
    static Name real("real"), imag("imag");
    nb::handle b[2];
    // bind puts freq_list in b[0] and rotation in b[1]; PassOn collects what was not bound, and
    // the next constructor runs on it before any attribute here is set.
    host::bind(kProtInit, a, b, nullptr);
    host::PassOn rest(kProtInit, a, b);
    host::call_next_init(g_IRProt, self, rest.args());
    host::setattr(self, fre, b[0]);
    // A rotation of 0.5+0.25j stores 0.5 * 32768 = 16384 as rotation_real and 0.25 * 32768 = 8192
    // as rotation_imag; py_int makes the rounded value an int whatever type round returned.
    host::setattr(self, rotation_real, py_int(scaled(host::getattr(b[1], real))));
    host::setattr(self, rotation_imag, py_int(scaled(host::getattr(b[1], imag))));
    host::setattr(self, n::real_wait_time, cint(6));
    return nb::none();
}

// Gives text such as "prot 0x5 16384 8192": the hexadecimal mask, then the two stored parts, each
// after one space.
nb::object prot_text(nb::handle self) {
    nb::object mask = hex_mask(self);
    Line line("prot ");
    line.operand(mask).lit(' ').operand(host::getattr(self, rotation_real)).lit(' ');
    return line.operand(host::getattr(self, rotation_imag)).str();
}

nb::object pth_init(nb::handle self, const Args& a) {
    nb::handle b[2];
    host::bind(kPthInit, a, b, nullptr);
    host::PassOn rest(kPthInit, a, b);
    host::call_next_init(g_IRPth, self, rest.args());
    host::setattr(self, fre, b[0]);
    // Unlike the rotation parts, the threshold is not passed through py_int, so it keeps the type
    // that py_round returns; 0.25 stores 8192.
    host::setattr(self, threshold, scaled(b[1]));
    host::setattr(self, n::real_wait_time, cint(6));
    return nb::none();
}

// Gives text such as "pth 0x5 8192": the hexadecimal mask, then the stored threshold.
nb::object pth_text(nb::handle self) {
    nb::object mask = hex_mask(self);
    Line line("pth ");
    return line.operand(mask).lit(' ').operand(host::getattr(self, threshold)).str();
}

}  // namespace

// Keeps the made class in g_IRProt, because prot_init needs it to find the constructor that
// follows IRProt's in the chain.
nb::object build_IRProt(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRProt",
        "Sets the complex rotation of a set of capture channels, printed as \"prot <mask> "
        "<real> <imag>\" (the channel mask in hexadecimal). A set-up node.\n\n"
        "freq_list: channel numbers (0 to 7 count in the mask; stored as fre); rotation: a "
        "complex number whose real and imaginary parts are stored times 32768, rounded (halves "
        "to even), as rotation_real and rotation_imag. Other keywords go up the chain "
        "(`kernel`). real_wait_time starts at 6 base-clock cycles.");
    b.method<kProtInit, prot_init>(
         "Runs the chain with the other keywords, then stores fre, rotation_real, rotation_imag "
         "and real_wait_time 6.")
        .getter<konst<1>>("overhead", "Issue cost in base-clock cycles: 1.")
        .getter<konst<6>>("wait_time", "Base-clock cycles until the next node: 6.")
        .method<kProtPack, prot_text>(
            "\"prot \", the channel mask in hexadecimal, rotation_real and rotation_imag.");
    nb::object cls = make_node_class(m, b, {m.PreIR});
    g_IRProt = keep(cls);
    return cls;
}

// Same construction as IRProt with the IRPth methods; the class handle goes to g_IRPth for
// pth_init.
nb::object build_IRPth(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRPth",
        "Sets the threshold of a set of capture channels, printed as \"pth <mask> "
        "<threshold>\" (the channel mask in hexadecimal). A set-up node.\n\n"
        "freq_list: channel numbers (0 to 7 count in the mask; stored as fre); threshold: stored "
        "times 32768, rounded (halves to even). Other keywords go up the chain (`kernel`). "
        "real_wait_time starts at 6 base-clock cycles.");
    b.method<kPthInit, pth_init>(
         "Runs the chain with the other keywords, then stores fre, threshold and "
         "real_wait_time 6.")
        .getter<konst<1>>("overhead", "Issue cost in base-clock cycles: 1.")
        .getter<konst<6>>("wait_time", "Base-clock cycles until the next node: 6.")
        .method<kPthPack, pth_text>("\"pth \", the channel mask in hexadecimal and threshold.");
    nb::object cls = make_node_class(m, b, {m.PreIR});
    g_IRPth = keep(cls);
    return cls;
}

}  // namespace opnodes
