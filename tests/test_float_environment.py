"""Conversions give the same bits whatever floating-point environment the caller holds,
and leave the caller's environment as it was, errors included."""

import ctypes
import itertools
import platform

import numpy as np
import pytest

import _tarnwell

MACHINE = platform.machine().lower()
pytestmark = pytest.mark.skipif(
    MACHINE not in ("x86_64", "amd64", "aarch64", "arm64") or platform.system() != "Linux",
    reason="the environment is set through glibc's x86-64 and 64-bit Arm layouts")

FLOATS = ["float16", "float32", "float64"]
INTEGERS = ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64"]
MODES = ["nearest-even", "towards-zero", "towards-positive", "towards-negative", "nearest-away"]

libm = ctypes.CDLL("libm.so.6")
if MACHINE in ("x86_64", "amd64"):
    FENV_SIZE, CONTROL_OFFSET = 32, 28  # MXCSR is the last field of fenv_t
    ROUNDING = {"upward": 0x800, "downward": 0x400, "towards zero": 0xC00}
    FLUSH_TO_ZERO = 0x8040  # FTZ and DAZ
else:
    FENV_SIZE, CONTROL_OFFSET = 8, 0  # FPCR, then FPSR
    ROUNDING = {"upward": 0x400000, "downward": 0x800000, "towards zero": 0xC00000}
    FLUSH_TO_ZERO = (1 << 24) | (1 << 19)  # FZ and FZ16


def environment():
    env = ctypes.create_string_buffer(FENV_SIZE)
    assert libm.fegetenv(env) == 0
    return env


def control(env):
    return int.from_bytes(env.raw[CONTROL_OFFSET:CONTROL_OFFSET + 4], "little")


_READ_BACK = ctypes.create_string_buffer(FENV_SIZE)


def current_control():
    """The control register now, read into one buffer kept for it (it is read after every
    call under test)."""
    assert libm.fegetenv(_READ_BACK) == 0
    return control(_READ_BACK)


def set_control_bits(bits):
    env = environment()
    raw = bytearray(env.raw)
    raw[CONTROL_OFFSET:CONTROL_OFFSET + 4] = (control(env) | bits).to_bytes(4, "little")
    return libm.fesetenv(ctypes.create_string_buffer(bytes(raw), FENV_SIZE))


ENVIRONMENTS = {"flush-to-zero": lambda: set_control_bits(FLUSH_TO_ZERO)}
ENVIRONMENTS.update({name: (lambda value=value: libm.fesetround(value)) for name, value in ROUNDING.items()})


def outcome(call):
    try:
        result = call()
    except ValueError as error:
        return "ValueError", str(error)
    return result.dtype.str, result.tobytes()


def in_environment(name, calls):
    """The control register as the caller set the named environment, and each call's
    outcome under it with the control register as the call left it. The environment is set
    once for all the calls (setting it is most of the time under PyPy): a call that left it
    changed shows in its own register."""
    default = environment()
    try:
        assert ENVIRONMENTS[name]() == 0
        before = current_control()
        results = [(outcome(call), current_control()) for call in calls]
    finally:
        libm.fesetenv(default)
    return before, results


def float_candidates():
    values = [0.5, 1.5, 2.5, 0.49999999999999994, 1 + 2**-24, 1 + 2**-11, np.inf, 0.0]
    for dtype in FLOATS:
        info = np.finfo(dtype)
        tiny = float(info.smallest_subnormal)
        values += [tiny, 2 * tiny, 3 * tiny, float(info.smallest_normal) - tiny, float(info.smallest_normal),
                   float(info.max), float(info.max) + float(info.eps) * float(info.max) / 4]
    for dtype in INTEGERS:
        info = np.iinfo(dtype)
        values += [float(info.min) - 1, float(info.min) - 0.5, float(info.max) + 0.5, float(info.max) + 1]
    values += [2.0**24 + 1, 2.0**11 + 1, 2.0**53]
    return values + [-v for v in values] + [np.nan]


def integer_candidates():
    values = [0, 1, -1, 2**11 + 1, 2**24 + 1, 2**24 + 3, 2**53 + 1, 2**63 - 1]
    for dtype in INTEGERS:
        info = np.iinfo(dtype)
        values += [int(info.min), int(info.min) + 1, int(info.max), int(info.max) - 1]
    return values + [-v for v in values]


def source(dtype):
    if dtype in FLOATS:
        with np.errstate(all="ignore"):
            values = np.array(float_candidates(), dtype=np.float64).astype(dtype)
        # The smallest subnormal of each float type's own, and of its negative.
        bits = np.array([1, 5], dtype=f"uint{np.dtype(dtype).itemsize * 8}").view(dtype)
        return np.concatenate([values, bits, -bits])
    info = np.iinfo(dtype)
    return np.array([v for v in integer_candidates() if info.min <= v <= info.max], dtype=dtype)


def calls(src, target):
    """Every mode under each policy, one element at a time (so that each reaches its own
    outcome) and as one slice; with a map keyed by the smallest value above zero, which a
    flushed comparison would confuse with zero."""
    smallest = source(src)[-4].item() if src in FLOATS else 1
    arr = source(src)
    slice_ = np.tile(arr, 4)
    for mode, policy in itertools.product(MODES, [None, "clamp", "wrap"]):
        for values in [slice_] + [arr[i:i + 1] for i in range(len(arr))]:
            yield lambda v=values, m=mode, p=policy: _tarnwell.cast_array(
                v, target_dtype=target, rounding_mode=m, out_of_range_mode=p)
        yield lambda m=mode, p=policy: _tarnwell.cast_array(
            slice_, target_dtype=target, rounding_mode=m, out_of_range_mode=p, scalar_map_entries={smallest: 1})


@pytest.mark.parametrize("src", INTEGERS + FLOATS)
def test_every_pair_gives_the_default_environments_bits(src):
    for target in INTEGERS + FLOATS:
        pair_calls = list(calls(src, target))
        expected = [outcome(call) for call in pair_calls]
        for name in ENVIRONMENTS:
            before, results = in_environment(name, pair_calls)
            for index, (want, (result, after)) in enumerate(zip(expected, results)):
                assert result == want, (src, target, name, index)
                assert after == before, (src, target, name, index)


def test_the_callers_environment_survives_an_error():
    arr = np.array([np.nan], dtype=np.float64)
    for name in ENVIRONMENTS:
        before, [((kind, message), after)] = in_environment(
            name, [lambda: _tarnwell.cast_array(arr, target_dtype="int8", rounding_mode="nearest-even")])
        assert kind == "ValueError" and after == before, name
