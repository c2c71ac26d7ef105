"""Builds a small pulse program from IR nodes by hand, prints its sequencer assembly with the timing of
each node, then assembles a hand-written program into 64-bit instruction words."""

import numpy as np

import tarvik.vexel.opnodes as ops


class Kernel:
    """The two things nodes read of the kernel that made them."""

    def __init__(self, **compile_params):
        self.compile_params = compile_params
        self.instr_target_map = {}


def build_program(kernel):
    frame = ops.IRFrame(100e6, 0.0, 0, kernel=kernel)
    shape = np.hanning(64)
    envelope = ops.IREnvelope(shape, kernel=kernel)
    envelope.envelope_slice = slice(0, shape.size)  # where the envelope sits in the cache
    start = ops.IRWaitTrig(kernel=kernel)
    play = ops.IRPlayImm(0, envelope, 0.5, 0, 0.0, 0.0, kernel=kernel)
    # The node keeps amp * 32767 (16383.5 here); the passes round it before printing, and the
    # assembler takes whole numbers only, so round it as they do. The bias is printed as given:
    # 0, not 0.0.
    play.amp = round(play.amp)
    hold = ops.IRWait(200e-9, kernel=kernel)
    back = ops.IRJumpImmNormal(start, kernel=kernel)
    # The envelope is data for the envelope cache, not an instruction: it is not printed.
    return [frame, start, play, hold, back]


def print_program(nodes, kernel):
    # Number the words as the translator does: frames and immediate plays take two.
    index = 0
    for node in nodes:
        kernel.instr_target_map[node.tag] = index
        index += 2 if type(node) in (ops.IRFrame, ops.IRPlayImm) else 1
    print(f"{'assembly':<44} {'overhead':>8} {'wait':>6}")
    for node in nodes:
        # A timed wait prints nothing: the ordering rules fill its time with nop or delay.
        text = str(node) or f"# {type(node).__name__}"
        print(f"{text: <44} {node.overhead:>8} {node.wait_time:>6}")


def assemble(text):
    from tarvik.compiler.assembler import Abi

    words = Abi.compile(text)
    for i in range(0, len(words), 8):
        print(f"  {i // 8:3d}: {words[i:i + 8][::-1].hex()}")


if __name__ == "__main__":
    kernel = Kernel(da_srate=8e9, base_clock=4e-9)
    print("IR program:")
    print_program(build_program(kernel), kernel)
    print()
    program = "movi %A0 3\n.loop\nwtg\nwiti 100\nlopi 3 .loop\nnop\n"
    print("Assembled words (header first, most significant byte first):")
    print("\n".join("  | " + line for line in program.splitlines()))
    assemble(program)
