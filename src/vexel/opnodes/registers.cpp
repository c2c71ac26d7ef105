// Register instructions: movi, vxw, nlw, jmov, and the silent IRAdd that the timing rule drops.
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

using namespace instr;

namespace {

// Each builder sets its handle after making the class, for call_next_init. IRAdd has none because
// it registers no __init__ and so runs the constructor it inherits from ReconstitutionIR.
nb::handle g_IRMov, g_IRVxw, g_IRNlw, g_IRJmov;

// reg_value holds IRMov's value, and feedback_rd_chnl holds IRNlw's channel.
Name reg_value{"reg_value"}, feedback_rd_chnl{"feedback_rd_chnl"};

// "<head><idx>"
template <const char* Head>
nb::object reg_text(nb::handle self) {
    // Head is a template argument, so each class gets its own _pack_cmd: idx 3 under kVxw gives
    // "vxw %A3".
    return Line(Head).operand(host::getattr(self, n::idx)).str();
}
constexpr char kVxw[] = "vxw %A", kNlw[] = "nlw %A", kJmov[] = "jmov %A";
// The single parameter register_idx, shared by the IRVxw and IRJmov constructors and by
// IRNlw.set_idx, all of which store it as idx.
constexpr Param kRegParams[] = {{"register_idx"}};
constexpr Signature kVxwInit{"IRVxw.__init__", kRegParams, kSelf, "kwargs"};
constexpr Signature kVxwPack{"IRVxw._pack_cmd", kSelf};
constexpr Signature kJmovInit{"IRJmov.__init__", kRegParams, kSelf, "kwargs"};
constexpr Signature kJmovPack{"IRJmov._pack_cmd", kSelf};
constexpr Param kMovParams[] = {{"register_idx"}, {"value"}};
constexpr Signature kMovInit{"IRMov.__init__", kMovParams, kSelf, "kwargs"};
constexpr Signature kMovStr{"IRMov.__str__", kSelf}, kMovCheck{"IRMov._check_attr", kSelf},
    kMovPack{"IRMov._pack_cmd", kSelf};
constexpr Param kNlwParams[] = {{"feedback_rd_chnl"}};
constexpr Signature kNlwInit{"IRNlw.__init__", kNlwParams, kSelf, "kwargs"};
constexpr Signature kNlwSetIdx{"IRNlw.set_idx", kRegParams, kSelf};
constexpr Signature kNlwPack{"IRNlw._pack_cmd", kSelf};
constexpr Signature kAddPack{"IRAdd._pack_cmd", kSelf};

// Constructor taking one register index, stored as idx.
template <nb::handle* Cls, const Signature& S>
nb::object one_reg_init(nb::handle self, const Args& a) {
    // Cls is the address of the handle and is read when the constructor runs. At registration
    // g_IRVxw and g_IRJmov are still empty; they are set only after make_node_class returns.
    nb::handle reg;
    host::bind(S, a, &reg, nullptr);
    host::PassOn rest(S, a, &reg);
    // Only keywords other than register_idx go up the chain. The chain runs first, so the idx
    // stored next replaces any idx a base constructor set.
    host::call_next_init(*Cls, self, rest.args());
    host::setattr(self, n::idx, reg);
    return nb::none();
}

// ---- IRMov

nb::object mov_init(nb::handle self, const Args& a) {
    nb::handle b[2];
    host::bind(kMovInit, a, b, nullptr);
    host::PassOn rest(kMovInit, a, b);
    host::call_next_init(g_IRMov, self, rest.args());
    // register_idx becomes idx and value becomes reg_value, after the chain has run.
    host::setattr(self, n::idx, b[0]);
    host::setattr(self, reg_value, b[1]);
    return nb::none();
}

nb::object mov_text(nb::handle self) {
    Line line("movi %A");
    // idx 2 and value 5 give "movi %A2 5"; a float value prints in its shortest form, such as 0.5.
    line.operand(host::getattr(self, n::idx)).lit(' ').operand(host::getattr(self, reg_value));
    return line.str();
}

// ---- IRNlw

nb::object nlw_init(nb::handle self, const Args& a) {
    nb::handle chnl;
    host::bind(kNlwInit, a, &chnl, nullptr);
    host::PassOn rest(kNlwInit, a, &chnl);
    host::call_next_init(g_IRNlw, self, rest.args());
    // idx is always 0 after construction; until set_idx replaces it, _pack_cmd prints "nlw %A0".
    host::setattr(self, n::idx, cint(0));
    host::setattr(self, feedback_rd_chnl, chnl);
    return nb::none();
}

nb::object nlw_set_idx(nb::handle self, const Args& a) {
    nb::handle reg;
    // kNlwSetIdx has no **kwargs, so any other keyword fails to bind, and nothing goes up a chain.
    host::bind(kNlwSetIdx, a, &reg, nullptr);
    host::setattr(self, n::idx, reg);
    return nb::none();
}

}  // namespace

nb::object build_IRAdd(Opnodes& m) {
    host::ClassBuilder b(kModuleName, "IRAdd",
                         "A pseudo-instruction that the timing rule removes from the list, so it "
                         "leaves no instruction; prints nothing.\n\n"
                         "Keyword arguments only, handed up the chain (`kernel`).");
    // It still reports 2 cycles for both overhead and wait_time, though its text is empty.
    b.getter<konst<2>>("overhead", "Issue cost in base-clock cycles: 2.")
        .getter<konst<2>>("wait_time", "Base-clock cycles until the next node: 2.")
        .method<kAddPack, empty_text>("The empty text.");
    // No global handle is kept: with no constructor of its own, this class is never passed to
    // call_next_init.
    return make_node_class(m, b, {m.ReconstitutionIR});
}

nb::object build_IRMov(Opnodes& m) {
    host::ClassBuilder b(kModuleName, "IRMov",
                         "Loads an immediate value into a register, printed as \"movi "
                         "%A<idx> <reg_value>\". A set-up node.\n\n"
                         "register_idx: the register number (stored as idx); value: the value "
                         "moved (stored as reg_value). Other keywords go up the chain "
                         "(`kernel`).");
    // __str__ and _check_attr are registered here, so node_str calls this class's _check_attr,
    // which checks nothing, and then _pack_cmd.
    b.method<kMovInit, mov_init>(
         "Runs the chain with the other keywords, then stores idx and reg_value.")
        .method<kMovStr, node_str>(kStrDoc)
        .method<kMovCheck, nothing>("Checks nothing before printing; returns None.")
        .getter<konst<1>>("overhead", "Issue cost in base-clock cycles: 1.")
        .getter<konst<1>>("wait_time", "Base-clock cycles until the next node: 1.")
        .method<kMovPack, mov_text>("\"movi %A\", idx, a blank and reg_value.");
    nb::object cls = make_node_class(m, b, {m.PreIR});
    g_IRMov = keep(cls);
    return cls;
}

nb::object build_IRVxw(Opnodes& m) {
    host::ClassBuilder b(kModuleName, "IRVxw",
                         "Names a source register, printed as \"vxw %A<idx>\". An overlapping "
                         "node.\n\n"
                         "register_idx: the register number (stored as idx). Other keywords go up "
                         "the chain (`kernel`).");
    b.method<kVxwInit, one_reg_init<&g_IRVxw, kVxwInit>>(
         "Runs the chain with the other keywords, then stores idx.")
        .getter<konst<1>>("overhead", "Issue cost in base-clock cycles: 1.")
        .getter<konst<2>>("wait_time", "Base-clock cycles until the next node: 2.")
        .method<kVxwPack, reg_text<kVxw>>("\"vxw %A\" and idx.");
    nb::object cls = make_node_class(m, b, {m.OverlapIR});
    g_IRVxw = keep(cls);
    return cls;
}

nb::object build_IRNlw(Opnodes& m) {
    host::ClassBuilder b(kModuleName, "IRNlw",
                         "Names the register that takes a value read from a feedback channel, printed as \"nlw %A<idx>\". "
                         "An overlapping node.\n\n"
                         "feedback_rd_chnl: the feedback channel read. Other keywords go up the "
                         "chain (`kernel`). idx (the register) starts at 0; set_idx sets it.");
    b.method<kNlwInit, nlw_init>(
         "Runs the chain with the other keywords, then sets idx 0 and stores feedback_rd_chnl.")
        .getter<konst<1>>("overhead", "Issue cost in base-clock cycles: 1.")
        .getter<konst<3>>("wait_time", "Base-clock cycles until the next node: 3.")
        .method<kNlwSetIdx, nlw_set_idx>(
            "Sets idx, the register written, to register_idx; returns None.")
        .method<kNlwPack, reg_text<kNlw>>("\"nlw %A\" and idx.");
    nb::object cls = make_node_class(m, b, {m.OverlapIR});
    g_IRNlw = keep(cls);
    return cls;
}

nb::object build_IRJmov(Opnodes& m) {
    host::ClassBuilder b(kModuleName, "IRJmov",
                         "Names the register that takes the result of the capture before it, printed "
                         "as \"jmov %A<idx>\". An overlapping node.\n\n"
                         "register_idx: the register number (stored as idx). Other keywords go up "
                         "the chain (`kernel`).");
    // The same constructor template as IRVxw, but with IRJmov's handle and Signature, so the chain
    // continues after IRJmov.
    b.method<kJmovInit, one_reg_init<&g_IRJmov, kJmovInit>>(
         "Runs the chain with the other keywords, then stores idx.")
        .getter<konst<1>>("overhead", "Issue cost in base-clock cycles: 1.")
        .getter<konst<3>>("wait_time", "Base-clock cycles until the next node: 3.")
        .method<kJmovPack, reg_text<kJmov>>("\"jmov %A\" and idx.");
    nb::object cls = make_node_class(m, b, {m.OverlapIR});
    g_IRJmov = keep(cls);
    return cls;
}

}  // namespace opnodes
