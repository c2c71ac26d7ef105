"""calc_base_clock: the base-clock period from the DA and AD rates."""

import math

import pytest

from tests.vexel.kernel.kit import K


@pytest.mark.parametrize("args, kwargs, expected", [
    ((), {}, 4e-9),
    ((8e9,), {}, 4e-9),
    ((None, 4e9), {}, 4e-9),
    ((8e9, 4e9), {}, 4e-9),
    (("8e9",), {}, 4e-9),
    ((), {"ad_srate": 2e9, "ad_cycle_points": 8}, 4e-9),
    ((16e9, None, 64), {}, 4e-9),
    ((float("inf"),), {}, 0.0),
])
def test_periods(args, kwargs, expected):
    got = K.calc_base_clock(*args, **kwargs)
    assert type(got) is float and got == expected


def test_nan_alone_is_returned():
    assert math.isnan(K.calc_base_clock(float("nan")))
    with pytest.raises(ValueError):
        K.calc_base_clock(float("nan"), 4e9)


@pytest.mark.parametrize("args, msg", [
    ((0,), "DA采样率必须大于0，当前为0.0"),
    ((None, -1), "AD采样率必须大于0，当前为-1.0"),
    ((-1, -1), "DA采样率必须大于0，当前为-1.0"),
    ((float("-inf"),), "DA采样率必须大于0，当前为-inf"),
    ((8e9, 8e9), "DA/AD采样率对应的vexel cycle不一致: DA=4e-09s, AD=2e-09s"),
])
def test_errors(args, msg):
    with pytest.raises(ValueError) as info:
        K.calc_base_clock(*args)
    assert str(info.value) == msg


def test_tolerance():
    # 1e-15 s absolute: 4e-9 against 4e-9 + 9e-16 is equal, + 2e-15 is not
    assert K.calc_base_clock(8e9, 16 / (4e-9 + 9e-16)) == 4e-9
    with pytest.raises(ValueError):
        K.calc_base_clock(8e9, 16 / (4e-9 + 2e-15))


def test_bad_arguments_are_the_hosts_errors():
    with pytest.raises(ValueError):
        K.calc_base_clock("fast")
    with pytest.raises(TypeError):
        K.calc_base_clock(8e9, da_cycle_points="32")
    with pytest.raises(TypeError):
        K.calc_base_clock(1, 2, 3, 4, 5)
    with pytest.raises(TypeError):
        K.calc_base_clock(speed=1)
