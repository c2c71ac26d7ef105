"""A capture flag is one bit of the capi mode: a larger number would spill into its neighbours."""
import numpy as np
import pytest

import tarvik.vexel._functions as vx
from tarvik.vexel.kernel import KernelParseError, form_kernel
from tarvik.vexel.passchain import run_passes


@pytest.mark.parametrize("flags, para", [
    ((), 0b0111),
    ((False, True, 1, 0), 0b0110),
    ((np.True_, np.False_, True, np.True_), 0b1101),
])
def test_truth_values_set_one_bit_each(flags, para):
    assert vx.capture([0], 1e-6, 0.0, 0.0, *flags).para == para


@pytest.mark.parametrize("flags, name, shown", [
    ((2,), "raw_data_store", "2"),               # would clear the raw bit and set the iq bit
    ((1, 1, 1, -1), "double_fre_mode", "-1"),
    ((True, np.int64(3)), "iq_data_store", "np.int64(3)"),
])
def test_another_number_is_refused_naming_the_flag(flags, name, shown):
    with pytest.raises(ValueError) as caught:
        vx.capture([0], 1e-6, 0.0, 0.0, *flags)
    assert str(caught.value) == (
        f"Capture flag {name} {shown} is no truth value: give True or False, as in "
        "vx.capture([0], 1e-6, 0.0, 0.0, True, True, True, False)")


def test_a_kernel_flag_of_two_is_located_at_the_capture():
    text = ("def k():\n    r: vx.Reg = 0\n    vx.wait_trig()\n"
            "    r = vx.capture([0], 1e-6, 0.0, 0.0, 2)\n    vx.wait(1e-6)\n")
    with pytest.raises(KernelParseError) as caught:
        form_kernel(text)
    assert str(caught.value) == (
        'in kernel k, line 4, "vx.capture([0], 1e-6, 0.0, 0.0, 2)":\n'
        "Function Parse Error, Capture flag raw_data_store 2 is no truth value: give True or "
        "False, as in vx.capture([0], 1e-6, 0.0, 0.0, True, True, True, False)")
    program = run_passes(form_kernel(text.replace(", 2)", ", True, False)")))[-1]
    assert "capi 0b00000001 250 0 0 0b0101" in program
