"""What a kernel means, read two ways: a small sequencer that runs a compiled program's text, and
a small model of the kernel language that reads the kernel's source. Both produce a trace of
events (frame set-ups, plays, captures, register loads and moves, trigger waits) for the same
register values, so a compiled program can be checked against its kernel without trusting the
compiler's own rules.

The language model works in two steps, as the language does. Compile time: the source is
unfolded into a tree of run-time statements (compile-time loops unrolled, compile-time branches
decided by every link of their test, values and envelope choices fixed as each statement is
compiled, a `while True` body unfolded twice). Set-up statements (register declarations, frames)
run first whenever the program starts, in the order the unfolded list holds them, and envelopes
lie back to back in the envelope cache in that order, so a play names the envelope it plays by
its place, not by its samples. Run time: the tree runs for the chosen register values.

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
CACHE_POINTS = 131072  # envelope cache of the default compile parameters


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


def frame_words(freq, phase):
    """A frame's frequency word (a 32-bit fraction of the sample rate) and phase word (a turn
    is 2**27). A phase whose word would not fit 32 bits is first taken modulo a turn, as
    vx.frame does."""
    word = round(((phase / (2 * math.pi)) * 4294967296) / 32)
    if not 0 <= word <= 0xFFFFFFFF:
        word = round(((phase % (2 * math.pi) / (2 * math.pi)) * 4294967296) / 32)
    return round(((freq / (DA_RATE / 32)) * 4294967296) / 32), word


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
    "wtg": "event", "plyi": "event", "capi": "event", "fmsi": "event",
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
                elif mnemonic == "fmsi":  # fmsi 0bMASK FREQ PHASE
                    mask, freq, phase = ops
                    trace.add("frame", int(mask, 2), int(freq), int(phase))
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

class Envelope:
    """One envelope of the kernel: each ins_envelope call that is compiled makes one, even with
    samples equal to another's. `start` is its place in the envelope cache, in samples."""

    def __init__(self, name, samples, q=None):
        self.name, self.samples, self.q = name, samples, q
        self.start, self.label = None, name

    def __len__(self):
        return len(self.samples)


class Frame:
    def __init__(self, freq, phase, idx):
        self.freq, self.phase, self.idx = freq, phase, idx

    def event(self):
        return ("frame", 1 << self.idx, *frame_words(self.freq, self.phase))


class _Builtins:
    """The built-ins as the model reads them: each returns what its statement means."""

    @staticmethod
    def frame(freq, phase, idx):
        return Frame(freq, phase, idx)

    @staticmethod
    def ins_envelope(i, q=None):
        samples = np.asarray(i, float)
        if q is not None:
            samples = np.concatenate([samples, np.asarray(q, float)])
        return Envelope(None, samples)

    @staticmethod
    def ins_complex_envelope(i, q):
        return Envelope(None, np.asarray(i, float), np.asarray(q, float))

    @staticmethod
    def play(frame, envelope, amp, bias, freq, phase):
        assert isinstance(envelope, Envelope), envelope
        return ("play", frame, envelope, amp_word(amp), bias, freq_word(freq), phase_word(phase))

    @staticmethod
    def capture(channels, acq, delay, play, *flags):
        return ("capture", channel_mask(channels), cycles(acq), cycles(delay), cycles(play),
                capture_flags(*flags))

    @staticmethod
    def wait(width):
        return None

    @staticmethod
    def wait_trig():
        return ("trigger",)

    @staticmethod
    def receive(channel):
        return ("receive", channel)


BUILTINS = {name: getattr(_Builtins, name) for name in vars(_Builtins) if not name.startswith("_")}
BUILTINS["range"] = range  # no built-in of that name: vx.range(...) is the host's range
COMPILE_TIME_KINDS = ("Var", "ndarray", "int", "float", "dict", "list", "tuple")


class Kernel:
    """A kernel's source, unfolded at construction into what runs: set-up events, then a tree of
    run-time statements (events, register loads, register branches, endless loops)."""

    def __init__(self, source, args=None, kwargs=None):
        tree = ast.parse(source)
        self.func = next(n for n in tree.body if isinstance(n, ast.FunctionDef))
        self.args, self.kwargs = list(args or []), dict(kwargs or {})
        self.vars, self.envs, self.frames, self.regs = {}, {}, {}, {}
        self.register_count = 0
        self.out = []
        self.bind_parameters()
        for statement in self.func.body:
            self.statement(statement)
        self.setup, self.envelopes = [], []
        self.body = self.lay_out(self.out)
        self.place_envelopes()

    # -- compile time: values

    def eval(self, node, *tables):
        """The value of an expression; `tables` are the kernel names it sees (variables are
        always seen, the others only inside a built-in call)."""
        names = {}
        for table in (self.vars,) + tables:
            names.update(table)
        return eval(compile(ast.Expression(node), "<kernel>", "eval"), {"np": np}, names)

    def value(self, node):
        """A declaration's or an argument's value: a built-in call means the built-in, every
        other expression is computed while compiling."""
        if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) \
                and isinstance(node.func.value, ast.Name) and node.func.value.id in ("vx", "vexel"):
            tables = (self.envs, self.frames, self.regs)
            call = BUILTINS.get(node.func.attr)
            if call is None:
                raise NotImplementedError(f"built-in {node.func.attr}")
            assert not node.keywords, "built-ins take positional arguments"
            return call(*[self.eval(a, *tables) for a in node.args])
        if isinstance(node, ast.Call) and isinstance(node.func, ast.Name):
            return eval(compile(ast.Expression(node), "<kernel>", "eval"), {}, {})
        return self.eval(node)

    @staticmethod
    def type_name(annotation):
        """The kind an annotation names, read and not evaluated: `vx.Reg`, 'vx.Reg', 'Reg' and
        `list[int]` (a subscripted plain name: "list")."""
        if isinstance(annotation, ast.Attribute):
            return annotation.attr
        if isinstance(annotation, ast.Constant) and isinstance(annotation.value, str):
            return annotation.value.split(".")[-1]
        if isinstance(annotation, ast.Subscript) and isinstance(annotation.value, ast.Name):
            return annotation.value.id
        raise NotImplementedError(ast.dump(annotation))

    def bind_parameters(self):
        """Parameters from the last to the first, as the front end binds them: a register
        parameter declared last gets the first register."""
        a = self.func.args
        params = a.posonlyargs + a.args + a.kwonlyargs
        defaults = [None] * (len(a.posonlyargs + a.args) - len(a.defaults)) + list(a.defaults) \
            + list(a.kw_defaults)
        values = self.args + [None] * (len(params) - len(self.args))
        for param, default, value in reversed(list(zip(params, defaults, values))):
            if value is None:
                value = self.kwargs.get(param.arg)
            if value is None and default is not None:
                value = self.value(default)
            self.declare(param.arg, self.type_name(param.annotation), value)

    def declare(self, name, kind, value):
        if kind == "Reg":
            self.regs[name] = r = self.register_count
            self.register_count += 1
            self.out.append(("setup", ("movi", r, value)))
        elif kind == "Int":
            self.regs[name] = value
        elif kind == "Frame":
            assert isinstance(value, Frame), value
            self.frames[name] = value
            self.out.append(("setup", value.event()))
        elif kind in ("Envelope", "ComplexEnvelope"):
            self.envelope(name, value)
        elif kind in COMPILE_TIME_KINDS:
            self.vars[name] = value
        else:
            raise NotImplementedError(f"declaration of kind {kind}")

    def envelope(self, name, value):
        if isinstance(value, Envelope):
            value.name = value.label = name
            self.out.append(("envelope", value))
        self.envs[name] = value

    # -- compile time: statements

    def statement(self, s):
        if isinstance(s, ast.AnnAssign):
            kind = self.type_name(s.annotation)
            value = self.value(s.value) if s.value is not None else s.simple
            self.declare(s.target.id, kind, value)
        elif isinstance(s, ast.Assign):
            (target,), value = s.targets, self.value(s.value)
            name = target.id
            if isinstance(value, Envelope):
                self.envelope(name, value)
            elif value[0] == "capture":
                self.out += [("event", value), ("load", "jmov", self.regs[name])]
            elif value[0] == "receive":
                self.out.append(("load", "nlw", self.regs[name]))
            else:
                raise NotImplementedError(ast.dump(s))
        elif isinstance(s, ast.Expr):
            value = self.value(s.value)
            if isinstance(value, Frame):
                self.out.append(("setup", value.event()))
            elif isinstance(value, Envelope):
                self.envelope(f"envelope@{s.lineno}", value)
            elif isinstance(value, tuple) and value[0] in ("play", "capture", "trigger"):
                self.out.append(("event", value))
            elif value is not None:
                raise NotImplementedError(ast.dump(s))
        elif isinstance(s, ast.If):
            self.branch(s)
        elif isinstance(s, ast.For):
            self.loop(s)
        elif isinstance(s, ast.While):
            assert isinstance(s.test, ast.Constant) and s.test.value is True
            first, again, outer = [], [], self.out
            for statement in s.body:  # the two passes are compiled statement by statement
                self.out = first
                self.statement(statement)
                self.out = again
                self.statement(statement)
            self.out = outer
            self.out.append(("while", first, again))
        elif isinstance(s, (ast.Pass, ast.Return)):
            pass
        else:
            raise NotImplementedError(ast.dump(s))

    def block(self, body):
        for statement in body:
            self.statement(statement)

    def loop(self, s):
        name = s.target.id
        if name in self.vars:
            for item in list(self.value(s.iter)):
                self.vars[name] = item
                self.block(s.body)
        elif name in self.regs:
            pass  # a register loop over a call no built-in hooks compiles to nothing
        else:
            raise NotImplementedError(ast.dump(s))

    def branch(self, s):
        test = s.test
        left = test.left
        if isinstance(left, ast.Subscript):  # an element of a variable against a literal
            taken = self.eval(test)
        elif isinstance(left, ast.Name) and left.id in self.vars:
            assert isinstance(test.ops[0], ast.Eq), "a compile-time test opens with =="
            taken = self.eval(test)  # every link, as the host decides a chain
        elif isinstance(left, ast.Name) and left.id in self.regs:
            assert len(test.ops) == 1 and isinstance(test.ops[0], ast.Eq)
            value = test.comparators[0].value
            outer = self.out
            self.out = orelse = []  # the else branch is compiled first
            self.block(s.orelse)
            self.out = then = []
            self.block(s.body)
            self.out = outer
            self.out.append(("if", self.regs[left.id], value, then, orelse))
            return
        else:
            raise NotImplementedError(ast.dump(test))
        self.block(s.body if taken else s.orelse)

    # -- the unfolded program

    def lay_out(self, items):
        """The run-time tree of `items`, with set-up events and envelopes taken out (in the
        order of the compiled list: an else branch before its if branch, a loop's first pass
        before its repeated pass)."""
        out = []
        for item in items:
            if item[0] == "setup":
                self.setup.append(item[1])
            elif item[0] == "envelope":
                self.envelopes.append(item[1])
            elif item[0] == "if":
                _, r, value, then, orelse = item
                orelse = self.lay_out(orelse)
                out.append(("if", r, value, self.lay_out(then), orelse))
            elif item[0] == "while":
                out.append(("while", self.lay_out(item[1]), self.lay_out(item[2])))
            else:
                out.append(item)
        return out

    def place_envelopes(self):
        """Back to back from address 0; a name given to more than one envelope is told apart
        by the place."""
        at, names = 0, {}
        for envelope in self.envelopes:
            envelope.start = at
            at += len(envelope)
            names[envelope.name] = names.get(envelope.name, 0) + 1
        for envelope in self.envelopes:
            if names[envelope.name] > 1:
                envelope.label = f"{envelope.name}@{envelope.start}"

    def envelope_of(self, cache):
        """envelope_of(start, length) for the sequencer: the label of the kernel's envelope at
        that place (in clocks of BLOCK samples), marked when the cache does not hold its samples
        there."""
        half = len(cache) // 2

        def name(start, length):
            found = [e for e in self.envelopes
                     if e.start // BLOCK == start and len(e) // BLOCK == length]
            if len(found) != 1:
                return f"?{start}+{length}" if not found else "|".join(e.label for e in found)
            e = found[0]
            held = np.array_equal(cache[e.start:e.start + len(e)], e.samples) and (
                e.q is None or np.array_equal(cache[half + e.start:half + e.start + len(e)], e.q))
            return e.label if held else f"{e.label} (other samples in the cache)"

        return name

    # -- run time

    def run(self, values, limit=60, steps=200000):
        self.values, self.trace, self.reg_values = values, Trace(limit, steps), {}
        try:
            while True:  # the program starts again after its last statement
                for event in self.setup:
                    self.trace.step()
                    if event[0] == "movi":
                        self.reg_values[event[1]] = event[2]
                    self.trace.add(*event)
                self.execute(self.body)
        except Stop:
            pass
        return self.trace.events

    def execute(self, items):
        for item in items:
            self.trace.step()
            kind = item[0]
            if kind == "event":
                self.trace.add(*(x.label if isinstance(x, Envelope) else x for x in item[1]))
            elif kind == "load":
                r = item[2]
                self.reg_values[r] = self.values.next(r)
                self.trace.add(item[1], r, self.reg_values[r])
            elif kind == "if":
                _, r, value, then, orelse = item
                self.execute(then if self.reg_values.get(r) == value else orelse)
            else:  # while True: the first pass once, then the repeated pass for ever
                self.execute(item[1])
                while True:
                    self.trace.step()
                    self.execute(item[2])


# ---- random kernels

class Generator:
    """Random kernels: register branches (each tested register is loaded somewhere, by a capture
    or a receive), nested `while True`, compile-time loops (`range`, `vx.range`, `np.arange`, a
    variable's list) and compile-time branches (chains decided by every link, element tests),
    loads at every place in a body (the last one too), plays on declared frames and waits long
    enough for the sequencer's timing, short nodes (a 64-sample play with no wait, an 8 ns wait)
    before a receive and at the end of then, else and loop bodies, envelopes with equal samples
    and declarations written with text annotations. Loads that follow each other directly may
    write one register. `features` names what the last kernel holds."""

    def __init__(self, rng, registers=3, envelopes=2, depth=3):
        self.rng, self.registers, self.envelopes, self.depth = rng, registers, envelopes, depth

    def kernel(self):
        rng = self.rng
        self.loop_vars, self.features = 0, set()
        self.loaded, self.tested = set(), set()  # registers loaded (surely compiled), tested
        self.in_choice = 0  # inside a compile-time branch: its loads may not be compiled
        head = ["def k():"]
        lengths = [64] + [32 * rng.choice([2, 4, 8]) for _ in range(1, self.envelopes)]
        for e, length in enumerate(lengths):
            low = 0.1 * (e + 1)
            if e and rng.random() < 0.25:  # samples equal to e0's
                low, length = 0.1, lengths[0]
                lengths[e] = length
                self.features.add("twin envelopes")
            head.append(f"    e{e}: {self.marker('Envelope')} = vx.ins_envelope("
                        f"np.linspace({low:.1f}, 0.9, {length}))")
        self.short_envelopes = [f"e{e}" for e, n in enumerate(lengths) if n == 64]
        declared = []
        for f in range(rng.choice([0, 1, 1, 2])):
            idx = rng.choice([i for i in range(32) if i not in declared])
            declared.append(idx)
            freq = rng.choice([50e6, 100e6, 125e6, 333e6])
            phase = rng.choice([0.0, 0.5, 1.0, 3.0])
            head.append(f"    f{f}: {self.marker('Frame')} = vx.frame({freq!r}, {phase}, {idx})")
            self.features.add("frames")
        self.frames = sorted({0, *declared})  # what plays name
        for r in range(self.registers):
            head.append(f"    r{r}: {self.marker('Reg')} = {rng.choice([0, 1, 2])}")
        self.values = {"v": rng.randrange(3), "n": rng.randint(1, 3)}
        self.array = [rng.randrange(3) for _ in range(3)]
        head.append(f"    v: {self.marker('Var', 'int')} = {self.values['v']}")
        head.append(f"    n: {self.marker('Var', 'int')} = {self.values['n']}")
        head.append(f"    arr: {self.marker('Var', 'list')} = {self.array}")
        body = ["    vx.wait(4e-7)"]
        self.body(body, 1, self.depth, [])
        if rng.random() < 0.5:
            self.emit(body, 1, "vx.wait_trig()")
        self.event(body, 1)
        if rng.random() < 0.2:
            self.short(body, 1)  # before the jump back to the start
        # a register that is tested must be loaded somewhere the compiler sees
        first = [f"    {r} = vx.receive({rng.randrange(8)})"
                 for r in sorted(self.tested - self.loaded)]
        head += [f"    i{i}: {self.marker('Var', 'int')} = 0" for i in range(self.loop_vars)]
        return "\n".join(head + body[:1] + first + body[1:]) + "\n"

    def marker(self, kind, text=None):
        """The annotation of a declaration: the marker, or now and then its text form."""
        choices = [f"vx.{kind}", f"vx.{kind}", f"'vx.{kind}'", f"'{kind}'"]
        if text:
            choices += [f"'{text}'"] + (["list[int]"] if text == "list" else [])
        written = self.rng.choice(choices)
        if not written.startswith("vx."):
            self.features.add("text annotations")
        return written

    def emit(self, out, indent, text):
        out.append("    " * indent + text)

    def register(self):
        return f"r{self.rng.randrange(self.registers)}"

    def load(self, out, indent, again=0.3, register=None):
        """A receive or a capture into a register; now and then a second load right after it,
        into the same register half of the time."""
        rng = self.rng
        r = register or self.register()
        if not self.in_choice:
            self.loaded.add(r)
        capture = rng.random() >= 0.5
        if capture:
            self.emit(out, indent, f"{r} = vx.capture([{rng.randrange(8)}], 4e-7, 0, 0)")
        else:
            self.emit(out, indent, f"{r} = vx.receive({rng.randrange(8)})")
        if rng.random() < again:
            self.load(out, indent, 0, r if rng.random() < 0.5 else None)
        elif capture and rng.random() < 0.7:
            self.emit(out, indent, "vx.wait(6e-7)")

    def play(self, out, indent, envelope):
        rng = self.rng
        amp = rng.choice([0.125, 0.25, 0.375, 0.5, 0.625, 0.75])
        frame = rng.choice(self.frames)
        freq, phase = rng.choice([(0, 0), (0, 0), (1e8, 0.5), (2.5e8, 1.5707963267948966)])
        self.emit(out, indent, f"vx.play({frame}, {envelope}, {amp}, 0, {freq}, {phase})")

    def event(self, out, indent):
        """A play and the wait that covers it."""
        self.play(out, indent, f"e{self.rng.randrange(self.envelopes)}")
        self.emit(out, indent, f"vx.wait({self.rng.choice([2e-7, 3e-7, 5e-7])})")

    def short(self, out, indent):
        """A node shorter than a load or a jump: a 64-sample play with no wait, or 8 ns."""
        self.features.add("short nodes")
        if self.rng.random() < 0.5:
            self.play(out, indent, self.rng.choice(self.short_envelopes))
        else:
            self.emit(out, indent, "vx.wait(8e-9)")

    def body(self, out, indent, depth, loop_vars, last_short=0.0):
        for _ in range(self.rng.randint(1, 3)):
            self.statement(out, indent, depth, loop_vars)
        if self.rng.random() < 0.3:
            self.load(out, indent)  # a load as the last statement of the body
        elif self.rng.random() < last_short:
            self.short(out, indent)  # a short node as the last statement of the body

    def statement(self, out, indent, depth, loop_vars):
        rng = self.rng
        kinds = ["play", "play", "wait", "trig", "load", "load", "short"]
        if depth > 0:
            kinds += ["if", "if", "for", "while", "ct_if"]
        kind = rng.choice(kinds)
        if kind == "play":
            self.event(out, indent)
        elif kind == "wait":
            self.emit(out, indent, f"vx.wait({rng.choice([1e-7, 2e-7, 4e-7])})")
        elif kind == "trig":
            self.emit(out, indent, "vx.wait_trig()")
        elif kind == "load":
            self.load(out, indent)
        elif kind == "short":  # a short node directly before a receive
            r = self.register()
            self.short(out, indent)
            self.emit(out, indent, f"{r} = vx.receive({rng.randrange(8)})")
            if not self.in_choice:
                self.loaded.add(r)
        elif kind == "if":
            r = self.register()
            self.tested.add(r)
            self.emit(out, indent, f"if {r} == {rng.choice([0, 1, 2])}:")
            self.body(out, indent + 1, depth - 1, loop_vars, last_short=0.3)
            if rng.random() < 0.6:
                self.emit(out, indent, "else:")
                self.body(out, indent + 1, depth - 1, loop_vars, last_short=0.4)
        elif kind == "ct_if":  # compiles to the statements of one branch, nothing between
            self.emit(out, indent, f"if {self.choice_test(loop_vars)}:")
            self.in_choice += 1
            self.body(out, indent + 1, depth - 1, loop_vars)
            if rng.random() < 0.5:
                self.emit(out, indent, "else:")
                self.body(out, indent + 1, depth - 1, loop_vars)
            self.in_choice -= 1
        elif kind == "for":
            v = f"i{self.loop_vars}"
            self.loop_vars += 1
            self.emit(out, indent, f"for {v} in {self.sequence()}:")
            self.body(out, indent + 1, depth - 1, loop_vars + [v])
        else:
            self.emit(out, indent, "while True:")
            self.event(out, indent + 1)
            self.body(out, indent + 1, depth - 1, loop_vars, last_short=0.3)

    def sequence(self):
        """What a compile-time loop runs over (one to three items)."""
        rng = self.rng
        kind = rng.choice(["range", "vx.range", "vx.range", "np.arange", "var"])
        if kind == "vx.range":  # a vx. call sees the variables
            self.features.add("vx.range")
            return rng.choice(["vx.range(n)", "vx.range(1, n + 1)",
                               f"vx.range({rng.randint(1, 3)})"])
        if kind == "np.arange":
            return "np.arange(n)"
        if kind == "var":
            return "arr"
        return f"range({rng.randint(1, 3)})"

    def choice_test(self, loop_vars):
        """The test of a compile-time branch: a variable (a loop's, or a declared one) against
        a value, a chain whose later links the host decides too, or an element of a list."""
        rng = self.rng
        kind = rng.choice(["name", "chain", "chain", "element"])
        if kind == "element":
            self.features.add("element tests")
            return f"arr[{rng.randrange(len(self.array))}] == {rng.randrange(3)}"
        name = rng.choice(loop_vars + ["v", "n"])
        test = f"{name} == {rng.randrange(3)}"
        if kind == "chain":
            self.features.add("chains")
            for _ in range(rng.randint(1, 2)):
                op = rng.choice(["==", "==", "!=", "<", "<=", ">", ">="])
                other = rng.choice([str(rng.randrange(4)), rng.choice(loop_vars + ["v", "n"])])
                test += f" {op} {other}"
        return test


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
    model = Kernel(source)
    envelope_of = model.envelope_of(cache)
    for seed in seeds:
        expected = settled(model.run(RegisterValues(seed), limit))
        got = settled(run_program(text, RegisterValues(seed), envelope_of, limit))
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
