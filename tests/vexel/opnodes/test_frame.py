"""IRFrame: the fmsi line, its words from the kernel's rate, and its timing."""

import math

import numpy as np
import pytest

import tarvik.vexel.opnodes as ops


def mask(idx):
    return format(1 << idx, "032b")


@pytest.mark.parametrize(
    "idx, freq, phase, srate, fword, pword",
    [
        (0, 1e8, 0, 8e9, 53687091, 0),
        (3, 1e8, math.pi / 2, 8e9, 53687091, 33554432),
        (31, -5e6, -math.pi, 8e9, -2684355, -67108864),
        (5, 250e6 / 3, math.pi, 4e9, 89478485, 67108864),
    ],
)
def test_printed_words(make_kernel, idx, freq, phase, srate, fword, pword):
    node = ops.IRFrame(freq, phase, idx, kernel=make_kernel(da_srate=srate))
    line = f"fmsi 0b{mask(idx)} {fword} {pword}"
    assert str(node) == line and len(node) == len(line)
    assert line.count("1", 7, 39) == 1 and line[38 - idx] == "1"


def test_mask_grows_past_32_digits(kernel):
    assert str(ops.IRFrame(0, 0, 32, kernel=kernel)).split()[1] == "0b1" + "0" * 32
    assert str(ops.IRFrame(0, 0, 70, kernel=kernel)).split()[1] == "0b1" + "0" * 70


def test_missing_rate_defaults_to_8e9(make_kernel):
    assert str(ops.IRFrame(1e8, 0, 0, kernel=make_kernel())).endswith(" 53687091 0")


@pytest.mark.parametrize("freq, word", [(2.5, 2), (3.5, 4), (-2.5, -2), (0.5, 0), (1.5, 2)])
def test_frequency_word_rounds_halves_to_even(make_kernel, freq, word):
    # At da_srate 2**32 the word equals the frequency itself.
    node = ops.IRFrame(freq, 0, 0, kernel=make_kernel(da_srate=2.0**32))
    assert str(node).split()[2] == str(word)


def reference(freq, phase, srate):
    return (round(((freq / (srate / 32)) * 4294967296) / 32),
            round(((phase / (2 * math.pi)) * 4294967296) / 32))


@pytest.mark.parametrize(
    "freq, phase, srate",
    [
        (10**30, 0, 8e9),                  # int beyond a double's exact range
        (123456789, 7, 8000000000),        # exact ints throughout
        (np.float64(1e8), np.float32(0.5), 8e9),  # numpy scalars keep their own arithmetic
        (True, False, 8e9),
        (1e8, 1e6 * math.pi, 3e9),         # words are never wrapped
        (9e9, -100.0, np.int64(8_000_000_000)),
    ],
)
def test_words_follow_host_arithmetic(make_kernel, freq, phase, srate):
    node = ops.IRFrame(freq, phase, 1, kernel=make_kernel(da_srate=srate))
    fword, pword = reference(freq, phase, srate)
    assert str(node) == f"fmsi 0b{mask(1)} {fword} {pword}"


@pytest.mark.parametrize(
    "freq, phase, idx, error, message",
    [
        (1e8, 0, -1, ValueError, "negative shift count"),
        (1e8, 0, 1.0, TypeError, "unsupported operand"),
        ("1e8", 0, 1, TypeError, "unsupported operand"),
        (1e8, None, 1, TypeError, "unsupported operand"),
        (math.nan, 0, 1, ValueError, "NaN"),
        (1e8, math.inf, 1, OverflowError, "infinity"),
    ],
)
def test_print_errors_are_the_hosts(kernel, freq, phase, idx, error, message):
    node = ops.IRFrame(freq, phase, idx, kernel=kernel)  # nothing is checked when built
    with pytest.raises(error, match=message):
        str(node)


@pytest.mark.parametrize("freq, srate", [(1e8, 0), (1e8, 0.0), (0, 0), (-1.0, -0.0)])
def test_zero_rate_is_the_hosts_division_error(make_kernel, freq, srate):
    node = ops.IRFrame(freq, 0, 0, kernel=make_kernel(da_srate=srate))
    with pytest.raises(ZeroDivisionError, match="float division by zero"):
        str(node)


def test_printing_needs_a_kernel():
    with pytest.raises(AttributeError, match="compile_params"):
        str(ops.IRFrame(1e8, 0, 0))


def test_construction_stores_callers_objects_and_presets_timing(kernel):
    freq, phase = np.float64(2e8), [0]
    node = ops.IRFrame(idx=2, phase=phase, freq=freq, kernel=kernel, line=9)
    assert node.freq is freq and node.phase is phase and node.idx == 2
    assert list(vars(node))[-3:] == ["freq", "phase", "idx"]
    assert (node.real_wait_time, node.overhead, node.wait_time) == (6, 2, 6)
    assert node.line == 0 and node.kernel is kernel
    with pytest.raises(AttributeError):
        node.overhead = 1


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((1, 2), {}, "missing 1 required positional argument: 'idx'"),
        ((), {}, "missing 3 required positional arguments: 'freq', 'phase', and 'idx'"),
        ((1, 2, 3, 4), {}, "takes 4 positional arguments but 5 were given"),
        ((1, 2, 3), {"freq": 1}, "got multiple values for argument 'freq'"),
    ],
)
def test_constructor_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError, match=r"IRFrame.__init__\(\) " + message):
        ops.IRFrame(*args, **kwargs)


def test_changes_show_in_the_next_print(make_kernel):
    k = make_kernel(da_srate=8e9)
    node = ops.IRFrame(1e8, 0, 0, kernel=k)
    first = str(node)
    k.compile_params["da_srate"] = 4e9
    node.idx, node.phase = 3, math.pi / 2
    assert first == f"fmsi 0b{mask(0)} 53687091 0"
    assert str(node) == f"fmsi 0b{mask(3)} 107374182 33554432"


def test_frame_is_a_setup_node():
    assert ops.IRFrame.__mro__[1:3] == (ops.PreIR, ops.IRBase)
    assert list(vars(ops.IRFrame))[:7] == ["__module__", "__doc__", "__init__", "__str__",
                                           "overhead", "wait_time", "_pack_cmd"]
