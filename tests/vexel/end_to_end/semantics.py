"""What a kernel means, read two ways: a small sequencer that runs a compiled program's text, and
a small interpreter of the kernel language that runs the kernel's source. Both produce a trace of
events (plays, captures, register loads and moves, trigger waits) for the same register values, so
a compiled program can be checked against its kernel without trusting the compiler's own rules.

Waits and fillers are no events: time is left out, the sequencer issues in program order.
A program restarts at word 0 after its last line, so the kernel model runs its body again and
again too; both runs stop after `limit` events (or `steps` instructions / statements, so that a
loop without events still ends)."""

import ast
import math
import random

import numpy as np

CLOCK = 4e-9  # base clock of the default compile parameters
DA_RATE = 8e9
BLOCK = 32  # output samples per clock


class Stop(Exception):
    """Ends a run: enough events, or too many steps."""


class RegisterValues:
    """The value the n-th load into register r gets: one fixed choice, the same for both models
    (keyed by register and count, so it does not depend on how many loads ran elsewhere)."""

    def __init__(self, seed, choices=(0, 1, 2)):
        self.seed, self.choices = seed, tuple(choices)
        self.count = {}

    def next(self, register):
        n = self.count.get(register, 0)
        self.count[register] = n + 1
        return random.Random(f"{self.seed}/{register}/{n}").choice(self.choices)


class Trace:
    def __init__(self, limit, steps):
        self.events, self.limit, self.steps = [], limit, steps

    def add(self, *event):
        self.events.append(event)
        if len(self.events) >= self.limit:
            raise Stop

    def step(self):
        self.steps -= 1
        if self.steps < 0:
            raise Stop


# ---- event operands, as the kernel states them

def amp_word(amp):
    return round(amp * 32767)


def freq_word(freq):
    return round(freq * 4294967296 / (DA_RATE / 32) / 32) & 0xFFFFFFFF


def phase_word(phase):
    wrapped = (phase + math.pi) % (2 * math.pi) - math.pi
    return round(wrapped * 65536 / (2 * math.pi) / 32) & 0xFFFF


def cycles(seconds):
    return round(seconds / CLOCK)


def channel_mask(channels):
    return sum({1 << c for c in channels if 0 <= c < 8})


def capture_flags(raw=True, iq=True, judge=True, double=False):
    return int(double) << 3 | int(judge) << 2 | int(iq) << 1 | int(raw)


# ---- the sequencer

def _reg(operand):
    assert operand.startswith("%A"), operand
    return int(operand[2:])


def _target(operand):
    assert operand.startswith("$"), operand
    return int(operand[1:])


# mnemonic -> what it does; "none" issues nothing that the trace shows
KINDS = {
    "nop": "none", "witi": "none", "": "none",
    "wtg": "event", "plyi": "event", "capi": "event",
    "movi": "set", "nlw": "load", "jmov": "load",
    "jali": "jump", "beqi": "branch",
}


def run_program(text, values, envelope_of, limit=60, steps=200000):
    """Runs a program's text. `envelope_of(start, length)` names the envelope that a play's
    operands (in clocks) point at. Returns the event trace."""
    from tarvik.compiler.assembler import Abi  # word sizes of each statement

    lines = [row.split("#")[0].strip() for row in text.splitlines()]
    starts, at = {}, 0  # word address -> line
    for i, line in enumerate(lines):
        starts.setdefault(at, i)  # a blank statement takes no word and does nothing
        at += len(Abi.parse(line))

    def land(operand):
        word = _target(operand)
        if word not in starts:
            raise AssertionError(f"jump to word {word}, not the start of a statement")
        return starts[word]

    regs = {}
    trace = Trace(limit, steps)
    pc = 0
    try:
        while True:
            trace.step()
            if pc >= len(lines):
                raise AssertionError("program runs past its last line")
            mnemonic, *ops = lines[pc].split() or [""]
            kind = KINDS.get(mnemonic)
            if kind is None:
                raise NotImplementedError(f"no model for {lines[pc]!r}")
            pc += 1
            if kind == "event":
                if mnemonic == "wtg":
                    trace.add("trigger")
                elif mnemonic == "plyi":
                    frame, start, length, amp, bias, freq, phase = ops
                    trace.add("play", int(frame), envelope_of(int(start), int(length)), int(amp),
                              int(bias), int(freq), int(phase))
                else:  # capi 0bMASK acq delay play 0bFLAGS
                    mask, acq, delay, play, flags = ops
                    trace.add("capture", int(mask, 2), int(acq), int(delay), int(play),
                              int(flags, 2))
            elif kind == "set":
                regs[_reg(ops[0])] = int(ops[1])
                trace.add("movi", _reg(ops[0]), int(ops[1]))
            elif kind == "load":
                r = _reg(ops[0])
                regs[r] = values.next(r)
                trace.add(mnemonic, r, regs[r])
            elif kind == "jump":
                pc = land(ops[0])
            elif kind == "branch":  # beqi %Ar 0xaeCCRRRR $N: taken when the register holds RRRR
                if regs.get(_reg(ops[0])) == int(ops[1], 16) & 0xFFFF:
                    pc = land(ops[2])
    except Stop:
        pass
    return trace.events


# ---- the kernel language

class Kernel:
    """Runs a kernel's source: declarations, `vx.` built-ins, `if` on a register or a
    compile-time value, compile-time `for`, `while True`."""

    def __init__(self, source, kwargs=None):
        tree = ast.parse(source)
        self.func = next(n for n in tree.body if isinstance(n, ast.FunctionDef))
        self.kwargs = dict(kwargs or {})
        self.envelopes = {}  # name -> samples, filled by a run

    def run(self, values, limit=60, steps=200000):
        self.values, self.trace = values, Trace(limit, steps)
        self.vars, self.regs, self.reg_index, self.envs = {}, {}, {}, {}
        try:
            while True:  # the program starts again after its last statement
                self.bind_parameters()
                self.block(self.func.body)
        except Stop:
            pass
        return self.trace.events

    # -- values

    def eval(self, node):
        return eval(compile(ast.Expression(node), "<kernel>", "eval"),
                    {"np": np, "numpy": np, "math": math, "range": range},
                    {**self.envs, **self.vars})

    def bind_parameters(self):
        args = self.func.args
        defaults = [None] * (len(args.args) - len(args.defaults)) + list(args.defaults)
        for arg, default in zip(args.args, defaults):
            value = self.kwargs.get(arg.arg)
            if value is None and default is not None:
                value = self.eval(default)
            self.declare(arg.arg, self.type_name(arg.annotation), value)

    @staticmethod
    def type_name(annotation):
        if isinstance(annotation, ast.Attribute):
            return annotation.attr
        if isinstance(annotation, ast.Constant):
            return str(annotation.value).split(".")[-1]
        raise NotImplementedError(ast.dump(annotation))

    def declare(self, name, kind, value):
        if kind == "Reg":
            if name not in self.reg_index:
                self.reg_index[name] = len(self.reg_index)
            r = self.reg_index[name]
            self.regs[r] = value
            self.trace.add("movi", r, value)
        elif kind in ("Envelope",):
            self.envs[name] = value
            self.envelopes[name] = value
        elif kind in ("Var", "int", "float", "list", "tuple", "dict"):
            self.vars[name] = value
        else:
            raise NotImplementedError(f"declaration of kind {kind}")

    # -- statements

    def block(self, body):
        for statement in body:
            self.trace.step()
            self.statement(statement)

    def statement(self, s):
        if isinstance(s, ast.AnnAssign):
            kind = self.type_name(s.annotation)
            if kind == "Envelope":
                value = self.envelope(s.value)
            else:
                value = self.eval(s.value) if s.value is not None else 1
            self.declare(s.target.id, kind, value)
        elif isinstance(s, ast.Assign):
            (target,), call = s.targets, s.value
            r = self.reg_index[target.id]
            name = call.func.attr
            if name == "receive":
                self.regs[r] = self.values.next(r)
                self.trace.add("nlw", r, self.regs[r])
            elif name == "capture":
                self.builtin(call)
                self.regs[r] = self.values.next(r)
                self.trace.add("jmov", r, self.regs[r])
            else:
                raise NotImplementedError(name)
        elif isinstance(s, ast.Expr):
            self.builtin(s.value)
        elif isinstance(s, ast.If):
            self.branch(s)
        elif isinstance(s, ast.For):
            for item in self.eval(s.iter):
                self.vars[s.target.id] = item
                self.block(s.body)
        elif isinstance(s, ast.While):
            assert isinstance(s.test, ast.Constant) and s.test.value is True
            while True:
                self.block(s.body)
        elif isinstance(s, (ast.Pass, ast.Return)):
            pass
        else:
            raise NotImplementedError(ast.dump(s))

    def branch(self, s):
        test = s.test
        name, value = test.left.id, self.eval(test.comparators[0])
        if name in self.reg_index:
            taken = self.regs[self.reg_index[name]] == value
        else:
            taken = self.vars[name] == value
        self.block(s.body if taken else s.orelse)

    def envelope(self, call):
        assert call.func.attr == "ins_envelope"
        return np.asarray(self.eval(call.args[0]), float)

    def builtin(self, call):
        name = call.func.attr
        args = [self.eval(a) for a in call.args]
        kw = {k.arg: self.eval(k.value) for k in call.keywords}
        if name == "wait":
            return
        if name == "wait_trig":
            self.trace.add("trigger")
        elif name == "play":
            frame, envelope, amp, bias, freq, phase = args
            self.trace.add("play", frame, self.name_of(call.args[1]), amp_word(amp), bias,
                           freq_word(freq), phase_word(phase))
        elif name == "capture":
            channels, acq, delay, play, *flags = args
            self.trace.add("capture", channel_mask(channels), cycles(acq), cycles(delay),
                           cycles(play), capture_flags(*flags, **kw))
        else:
            raise NotImplementedError(name)

    def name_of(self, node):
        assert isinstance(node, ast.Name) and node.id in self.envs, ast.dump(node)
        return node.id


def envelope_namer(cache, envelopes):
    """envelope_of(start, length) for the sequencer: the kernel envelope whose samples the
    cache holds at that place (in clocks of BLOCK samples)."""

    def envelope_of(start, length):
        samples = cache[start * BLOCK:(start + length) * BLOCK]
        for name, own in envelopes.items():
            if len(own) == len(samples) and np.array_equal(own, samples):
                return name
        return f"?{start}+{length}"

    return envelope_of


# ---- random kernels

class Generator:
    """Random kernels: register branches (on values that captures and receives set), nested
    `while True`, compile-time `for` and `if`, loads at every place in a body (the last one
    too), plays and waits long enough for the sequencer's timing. Loads that follow each other
    directly may write one register."""

    def __init__(self, rng, registers=3, envelopes=2, depth=3):
        self.rng, self.registers, self.envelopes, self.depth = rng, registers, envelopes, depth

    def kernel(self):
        rng = self.rng
        self.loop_vars = 0
        head = ["def k():"]
        for e in range(self.envelopes):
            length = 32 * rng.choice([2, 4, 8])
            head.append(f"    e{e}: vx.Envelope = vx.ins_envelope("
                        f"np.linspace({0.1 * (e + 1):.1f}, 0.9, {length}))")
        for r in range(self.registers):
            head.append(f"    r{r}: vx.Reg = {rng.choice([0, 1, 2])}")
        body = ["    vx.wait(4e-7)"]
        self.body(body, 1, self.depth, [])
        if rng.random() < 0.5:
            self.emit(body, 1, "vx.wait_trig()")
        self.event(body, 1)
        head += [f"    i{i}: vx.Var = 0" for i in range(self.loop_vars)]
        return "\n".join(head + body) + "\n"

    def emit(self, out, indent, text):
        out.append("    " * indent + text)

    def load(self, out, indent, again=0.3, register=None):
        """A receive or a capture into a register; now and then a second load right after it,
        into the same register half of the time."""
        rng = self.rng
        r = register or f"r{rng.randrange(self.registers)}"
        capture = rng.random() >= 0.5
        if capture:
            self.emit(out, indent, f"{r} = vx.capture([{rng.randrange(8)}], 4e-7, 0, 0)")
        else:
            self.emit(out, indent, f"{r} = vx.receive({rng.randrange(8)})")
        if rng.random() < again:
            self.load(out, indent, 0, r if rng.random() < 0.5 else None)
        elif capture and rng.random() < 0.7:
            self.emit(out, indent, "vx.wait(6e-7)")

    def event(self, out, indent):
        """A play and the wait that covers it."""
        amp = self.rng.choice([0.125, 0.25, 0.375, 0.5, 0.625, 0.75])
        self.emit(out, indent, f"vx.play(0, e{self.rng.randrange(self.envelopes)}, {amp}, 0, 0, 0)")
        self.emit(out, indent, f"vx.wait({self.rng.choice([2e-7, 3e-7, 5e-7])})")

    def body(self, out, indent, depth, loop_vars):
        for _ in range(self.rng.randint(1, 3)):
            self.statement(out, indent, depth, loop_vars)
        if self.rng.random() < 0.3:
            self.load(out, indent)  # a load as the last statement of the body

    def statement(self, out, indent, depth, loop_vars):
        rng = self.rng
        kinds = ["play", "play", "wait", "trig", "load", "load"]
        if depth > 0:
            kinds += ["if", "if", "for", "while"] + (["ct_if"] if loop_vars else [])
        kind = rng.choice(kinds)
        if kind == "play":
            self.event(out, indent)
        elif kind == "wait":
            self.emit(out, indent, f"vx.wait({rng.choice([1e-7, 2e-7, 4e-7])})")
        elif kind == "trig":
            self.emit(out, indent, "vx.wait_trig()")
        elif kind == "load":
            self.load(out, indent)
        elif kind == "if":
            self.emit(out, indent, f"if r{rng.randrange(self.registers)} == {rng.choice([0, 1, 2])}:")
            self.body(out, indent + 1, depth - 1, loop_vars)
            if rng.random() < 0.6:
                self.emit(out, indent, "else:")
                self.body(out, indent + 1, depth - 1, loop_vars)
        elif kind == "ct_if":  # compiles to the statements of one branch, nothing between
            out.append("    " * indent + f"if {rng.choice(loop_vars)} == {rng.randrange(3)}:")
            self.body(out, indent + 1, depth - 1, loop_vars)
            if rng.random() < 0.5:
                out.append("    " * indent + "else:")
                self.body(out, indent + 1, depth - 1, loop_vars)
        elif kind == "for":
            v = f"i{self.loop_vars}"
            self.loop_vars += 1
            out.append("    " * indent + f"for {v} in range({rng.randint(1, 3)}):")
            self.body(out, indent + 1, depth - 1, loop_vars + [v])
        else:
            self.emit(out, indent, "while True:")
            self.event(out, indent + 1)
            self.body(out, indent + 1, depth - 1, loop_vars)


# ---- both roads

def compile_kernel(source):
    """(envelope cache, program text) of a kernel source, compiled by the default passes."""
    import tarvik.vexel._functions as vx  # noqa: F401 (the kernel source names it)
    from tarvik.vexel.kernel import form_kernel
    from tarvik.vexel.passchain import run_passes

    result = run_passes(form_kernel(source))
    return result[0], result[-1]


LOADS = ("nlw", "jmov")


def settled(events):
    """The trace with each run of back-to-back register loads in register order: the sequencer
    overlaps such loads, and the compiler may issue loads of different registers in either
    order; the loads of one register keep their order, the last one is what the register holds.
    A run that the cut at the end of the trace may have split is left out."""
    out, run = [], []
    for event in events:
        if event[0] in LOADS:
            run.append(event)
            continue
        out += sorted(run, key=lambda load: load[1])
        run = []
        out.append(event)
    return out


def compare(source, seeds, limit=60):
    """Compiles a kernel and runs both models for each register-value seed. Returns the first
    difference as (seed, index, program events, kernel events), or None."""
    cache, text = compile_kernel(source)
    return compare_program(source, cache, text, seeds, limit)


def compare_program(source, cache, text, seeds, limit=60):
    """compare() for a program already compiled (its envelope cache and text)."""
    for seed in seeds:
        model = Kernel(source)
        expected = settled(model.run(RegisterValues(seed), limit))
        got = settled(run_program(text, RegisterValues(seed),
                                  envelope_namer(cache, model.envelopes), limit))
        if got != expected:
            at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b),
                      min(len(got), len(expected)))
            return seed, at, got, expected
    return None


def describe(difference):
    """A difference of compare() in a few lines: the events around the first one that differs."""
    seed, at, got, expected = difference
    window = slice(max(0, at - 3), at + 3)
    return (f"register values {seed}, event {at}:\n  program {got[window]}\n"
            f"  kernel  {expected[window]}")
