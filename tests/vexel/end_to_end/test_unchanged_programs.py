"""Kernels whose programs are settled: random kernels (plays, waits, trigger waits, register loads,
branches, compile-time loops and branches, nested `while True`), loop shapes and kernels of the
front-end tests, each compiled through the default passes and assembled. The assembled words and
the envelope cache must stay byte for byte what they were when these programs were pinned (the
pins were taken from a build that predates the later changes to waits around block heads and
jumps, to overlap ordering and to the overlap check, which these kernels do not touch).

unchanged_programs.json holds each kernel's source, the SHA-256 of its assembled words and of its
envelope cache, and its line count. A kernel the front end now refuses on purpose (a program that
never did what it says) holds the located error it raises under "refused"."""

import hashlib
import json
from pathlib import Path

import numpy as np
import pytest

import tarvik.vexel.kernel as K
from tarvik.compiler.assembler import Abi

from . import semantics as S

PINNED = json.loads((Path(__file__).parent / "unchanged_programs.json").read_text())


@pytest.mark.parametrize("pin", PINNED, ids=[f"kernel {i}" for i in range(len(PINNED))])
def test_program_is_word_for_word_as_pinned(pin):
    if "refused" in pin:
        with pytest.raises(K.KernelParseError) as info:
            S.compile_kernel(pin["source"])
        assert str(info.value) == pin["refused"]
        return
    cache, text = S.compile_kernel(pin["source"])
    words = hashlib.sha256(bytes(Abi.compile(text))).hexdigest()
    envelopes = hashlib.sha256(np.ascontiguousarray(cache).tobytes()).hexdigest()
    assert (len(text.splitlines()), words, envelopes) == \
        (pin["lines"], pin["words"], pin["envelopes"]), f"{pin['source']}\n{text}"
