"""Packing floats into integers with a scale factor, an offset and a fill value: the
promised error bound over random data, the refusals (value and index named), clamp and
wrap as the kernel does them, and the parameters choose_packing derives."""

import math
import re
import zlib

import numpy as np
import pytest

import tarnwell
from reference import MODES
from tarnwell.packing import Packing, PackingSurvey, choose_packing, pack, survey_packing, unpack

INTEGER_TYPES = ("int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64")
TINY = 5e-324


def _data(kind, rng, size=2000):
    """Finite data of one shape of distribution, with NaN gaps."""
    if kind == "temperatures":
        values = 15 + 10 * np.sin(np.linspace(0, 6, size)) + rng.normal(0, 0.3, size)
    elif kind == "uniform":
        values = rng.uniform(-1e3, 3e3, size)
    elif kind == "far from zero":  # the offset dominates: the products and sums round
        values = 1e9 + rng.uniform(0, 1e-3, size)
    elif kind == "whole float range":  # the span itself overflows float64
        values = rng.uniform(-1, 1, size) * 1.7e308
        values[:2] = (-1.7e308, 1.7e308)
    elif kind == "subnormal":
        values = rng.integers(-40, 40, size) * TINY
    elif kind == "two values":
        values = rng.choice([-3.25, 7.5], size)
    elif kind == "constant":
        values = np.full(size, -123.456)
    elif kind == "integers":
        values = rng.integers(-(2**40), 2**40, size).astype(np.float64)
    elif kind == "float32 readings":
        values = rng.normal(280, 20, size).astype(np.float32)
    values[rng.random(size) < 0.05] = np.nan
    return values


DATA_KINDS = ("temperatures", "uniform", "far from zero", "whole float range", "subnormal", "two values",
              "constant", "integers", "float32 readings")


@pytest.mark.parametrize("kind", DATA_KINDS)
@pytest.mark.parametrize("dtype", INTEGER_TYPES)
def test_round_trip_stays_within_the_promised_bound(kind, dtype):
    rng = np.random.default_rng(zlib.crc32(f"{kind} {dtype}".encode()))
    values = _data(kind, rng)
    if kind == "whole float range" and dtype.startswith("u"):
        # Unsigned packed values start at the minimum, and the maximum less the minimum
        # overflows float64.
        with pytest.raises(ValueError, match=f"no packing of the range .* into {dtype} fits in float64"):
            choose_packing(values, dtype=dtype)
        return
    finite = np.isfinite(values)
    for mode in MODES:
        packing = choose_packing(values, dtype=dtype, rounding_mode=mode)
        packed = packing.pack(values)
        assert packed.dtype == np.dtype(dtype)
        assert not np.any(packed[finite] == packing.fill_value), (mode, packing)
        unpacked = packing.unpack(packed)
        assert np.isnan(unpacked[~finite]).all()
        error = np.abs(unpacked[finite] - values[finite].astype(np.float64))
        assert error.max() <= packing.max_error, (mode, packing, error.max())
        # The bound is a rounding step (half of one to nearest) plus little: it says
        # something about the data.
        step = 0.5 if mode.startswith("nearest") else 1.0
        limits = np.iinfo(dtype)
        extent = (float(np.nanmax(np.abs(values))) + abs(packing.add_offset)
                  + packing.scale_factor * max(-int(limits.min), int(limits.max)))
        assert packing.max_error <= step * packing.scale_factor + 1e-15 * extent + 1e-300, (mode, packing)


@pytest.mark.parametrize("fill_value, low, high", [
    ("reserve", -127, 127), (None, -128, 127), (-128, -127, 127), (127, -128, 126),
])
def test_the_data_spans_what_the_fill_value_leaves(fill_value, low, high):
    values = np.linspace(-2.0, 5.0, 1001)
    packing = choose_packing(values, dtype="int8", fill_value=fill_value)
    packed = packing.pack(values)
    assert (packed.min(), packed.max()) == (low, high)
    assert packing.fill_value == (-128 if fill_value == "reserve" else fill_value)


@pytest.mark.parametrize("fill_value, low, high", [("reserve", 0, 254), (None, 0, 255), (0, 1, 255)])
def test_unsigned_packings_span_what_the_fill_value_leaves(fill_value, low, high):
    values = np.linspace(250.0, 320.0, 701)
    packing = choose_packing(values, dtype="uint8", fill_value=fill_value)
    packed = packing.pack(values)
    assert (packed.min(), packed.max()) == (low, high)
    assert np.abs(packing.unpack(packed) - values).max() <= packing.max_error


def test_packing_carries_the_xarray_encoding():
    packing = choose_packing(np.array([0.0, np.nan, 10.0]), dtype="int16")
    assert packing.encoding == {"dtype": "int16", "scale_factor": packing.scale_factor,
                                "add_offset": packing.add_offset, "_FillValue": np.int16(-32768)}
    assert type(packing.encoding["_FillValue"]) is np.int16
    assert isinstance(packing, Packing) and packing.rounding_mode == "nearest-even"
    assert math.isclose(packing.scale_factor, 10.0 / 65534)


@pytest.mark.parametrize("values", [np.array([]), np.array([np.nan, np.nan]), np.array([np.inf, -np.inf, np.nan]),
                                    np.array([], dtype=np.int32)])
def test_choose_packing_refuses_data_without_a_finite_value(values):
    with pytest.raises(ValueError, match="at least one finite value"):
        choose_packing(values, dtype="int16")


@pytest.mark.parametrize("arguments, error, message", [
    (dict(dtype="float32"), TypeError, "dtype must be one of int8"),
    (dict(dtype="int16", fill_value=5), ValueError, "fill_value 5 must be one end of the range of int16"),
    (dict(dtype="int16", fill_value="keep"), ValueError, "fill_value must be 'reserve', None or an integer"),
    (dict(dtype="int16", rounding_mode="nearest"), ValueError, "nearest"),
])
def test_choose_packing_refuses_wrong_arguments(arguments, error, message):
    with pytest.raises(error, match=re.escape(message)):
        choose_packing(np.array([1.0, 2.0]), **arguments)


# Each case: the data, pack's arguments, and the refusal's text after "Cannot pack ".
REFUSALS = [
    # An encoding from a colder day folds nothing: the value past the range is named.
    (np.array([[10.0, 20.0], [30.0, 40.0]]), dict(dtype="int8", scale_factor=0.25),
     "the value 40.0 at index (1, 1): Value 160 out of range [-128, 127]. Set out_of_range='clamp' or "
     "out_of_range='wrap' to handle this."),
    (np.array([1.0, -1e6, 2.0]), dict(dtype="int16", add_offset=1.0),
     "the value -1000000.0 at index (1,): Value -1000001 out of range [-32768, 32767]."),
    (np.array([1.0, np.inf]), dict(dtype="uint8", fill_value=255),
     "the value inf at index (1,): Value inf out of range [0, 255]."),
    (np.array([0.5, np.nan]), dict(dtype="int8"),
     "the value nan at index (1,): Cannot cast NaN to integer type without scalar_map"),
    # A value that would read back as missing is refused whatever the policy.
    (np.array([np.nan, -3.0, -32768.0]), dict(dtype="int16", fill_value=-32768),
     "the value -32768.0 at index (2,): it packs onto the fill value -32768 and would read back as missing"),
    (np.array([np.nan, -1e6]), dict(dtype="int16", fill_value=-32768, out_of_range_mode="clamp"),
     "the value -1000000.0 at index (1,): it packs onto the fill value -32768"),
    (np.array([[0.0, 1.0], [2.0, 132.0]]), dict(dtype="int8", fill_value=-124, out_of_range_mode="wrap"),
     "the value 132.0 at index (1, 1): it packs onto the fill value -124"),
    (np.array([-0.2], dtype=np.float32), dict(dtype="uint8", scale_factor=0.1, fill_value=0,
                                              rounding_mode="towards-positive"),
     "the value -0.20000000298023224 at index (0,): Value -2 out of range [0, 255]."),
    # Of two refusals the first in index order is reported, a collision before a value
    # out of range included.
    (np.array([5.0, 9.0, 300.0, 1000.0]), dict(dtype="uint8", scale_factor=1.0, add_offset=-246.0, fill_value=255),
     "the value 9.0 at index (1,): it packs onto the fill value 255"),
    (np.array([7, 300, -5], dtype=np.int64), dict(dtype="uint8", scale_factor=1.0),
     "the value 300 at index (1,): Value 300 out of range [0, 255]."),
]


@pytest.mark.parametrize("values, arguments, message", REFUSALS)
def test_pack_refuses_a_value_naming_it_and_its_index(values, arguments, message):
    with pytest.raises(ValueError) as refused:
        pack(values, **arguments)
    assert str(refused.value).startswith("Cannot pack " + message), str(refused.value)


@pytest.mark.parametrize("position", [0, 16383, 16384, 40000, 99999])
def test_the_index_of_a_refusal_is_found_in_a_large_array(position):
    values = np.linspace(-1.0, 1.0, 100000).reshape(100, 1000)
    first = np.unravel_index(position, values.shape)
    values[first] = 5.0
    values.reshape(-1)[position + 1:][::997] = -7.0  # later refusals are not the one reported
    with pytest.raises(ValueError, match=re.escape(f"the value 5.0 at index {tuple(int(i) for i in first)}:")):
        pack(values, dtype="int8", scale_factor=0.01)


@pytest.mark.parametrize("position", [0, 20000, 99999])
def test_the_index_of_a_collision_is_found_in_a_large_array(position):
    values = np.linspace(-1.0, 1.0, 100000)
    values[::3] = np.nan
    values[position] = -1.28
    with pytest.raises(ValueError, match=re.escape(f"the value -1.28 at index ({position},): it packs onto")):
        pack(values, dtype="int8", scale_factor=0.01, fill_value=-128)


VALUES = np.array([-1e300, -np.inf, -300.5, -128.5, -2.5, -0.5, 0.5, 1.5, 127.49, 127.5, 255.5, 300.25, 1e19,
                   np.inf])


@pytest.mark.parametrize("policy", ["clamp", "wrap"])
@pytest.mark.parametrize("dtype", ["int8", "uint8", "int64"])
@pytest.mark.parametrize("mode", MODES)
def test_clamp_and_wrap_pack_as_the_kernel_converts(policy, dtype, mode):
    scale, offset = 0.5, -3.0
    values = VALUES if policy == "clamp" else VALUES[np.isfinite(VALUES)]
    expected = tarnwell.cast_array((values - offset) / scale, target_dtype=dtype, rounding_mode=mode,
                                   out_of_range_mode=policy)
    packed = pack(values, dtype=dtype, scale_factor=scale, add_offset=offset, rounding_mode=mode,
                  out_of_range_mode=policy)
    assert packed.tobytes() == expected.tobytes()


def test_pack_takes_any_layout_and_numeric_type():
    values = np.arange(24, dtype=np.float32).reshape(2, 3, 4).transpose(2, 0, 1)[::2]
    packed = pack(values, dtype="int16", scale_factor=0.5, add_offset=1.0, fill_value=-1)
    assert packed.flags.c_contiguous and packed.shape == values.shape
    assert np.array_equal(packed, (values.astype(np.float64) - 1.0) / 0.5)
    assert np.array_equal(pack(np.array([3, -4], dtype=np.int8), dtype="uint16", add_offset=-4), [7, 0])
    assert pack(np.float64(2.5), dtype="int8").shape == ()


@pytest.mark.parametrize("arguments, error, message", [
    (dict(scale_factor=0.0), ValueError, "scale_factor must be finite and nonzero, not 0.0"),
    (dict(scale_factor=float("nan")), ValueError, "scale_factor must be finite and nonzero, not nan"),
    (dict(scale_factor=float("inf")), ValueError, "scale_factor must be finite and nonzero"),
    (dict(add_offset=float("-inf")), ValueError, "add_offset must be finite, not -inf"),
    (dict(scale_factor="0.1"), TypeError, "scale_factor must be a real number"),
    (dict(fill_value=128), ValueError, "fill_value 128 is outside the range [-128, 127] of int8"),
    (dict(fill_value=-1.5), ValueError, "fill_value -1.5 is not an integer"),
    (dict(fill_value="NaN"), TypeError, "fill_value must be an integer"),
    (dict(dtype="float32"), TypeError, "dtype must be one of int8"),
    (dict(rounding_mode="up"), ValueError, "up"),
    (dict(out_of_range_mode="saturate"), ValueError, "saturate"),
])
def test_pack_refuses_wrong_arguments(arguments, error, message):
    arguments = {"dtype": "int8", **arguments}
    with pytest.raises(error, match=re.escape(message)):
        pack(np.array([1.0]), **arguments)


def test_a_float_fill_value_that_is_an_integer_is_taken():
    assert np.array_equal(pack(np.array([np.nan, 1.0]), dtype="int16", fill_value=-32767.0), [-32767, 1])
    assert np.array_equal(unpack(np.array([-32767, 1], dtype=np.int16), fill_value=np.float32(-32767)),
                          [np.nan, 1.0], equal_nan=True)


def test_unpack_scales_shifts_and_masks_in_float64():
    packed = np.array([[-32768, 0], [1, 32767]], dtype=np.int16)
    unpacked = unpack(packed, scale_factor=0.1, add_offset=1e9, fill_value=-32768)
    assert unpacked.dtype == np.float64 and unpacked.shape == (2, 2)
    assert np.isnan(unpacked[0, 0])
    assert list(unpacked.reshape(-1)[1:]) == [0 * 0.1 + 1e9, 1 * 0.1 + 1e9, 32767 * 0.1 + 1e9]


def test_unpack_to_a_narrower_float_rounds_once():
    # 16777217 * 1.0 + 0.5 rounded twice (to float32, then the sum) would give 16777216.
    unpacked = unpack(np.array([16777217], dtype=np.int32), add_offset=0.5, dtype="float32")
    assert unpacked.dtype == np.float32 and unpacked[0] == np.float32(16777218.0)
    with pytest.raises(ValueError, match="out of range"):
        unpack(np.array([1], dtype=np.int8), scale_factor=1e300, dtype="float32")


def test_unpack_refuses_a_value_past_float64_but_not_the_fill_value():
    packed = np.array([[-128, 1], [100, -100]], dtype=np.int8)
    assert np.array_equal(unpack(packed[0], scale_factor=1e307, fill_value=-128), [np.nan, 1e307], equal_nan=True)
    with pytest.raises(ValueError, match=re.escape("Cannot unpack the value 100 at index (1, 0): it unpacks beyond")):
        unpack(packed, scale_factor=1e307, fill_value=-128)


def test_unpack_refuses_what_is_not_packed():
    with pytest.raises(TypeError, match="packed must be an array of integers"):
        unpack(np.array([1.5]))
    with pytest.raises(TypeError, match="dtype must be one of float16, float32 and float64"):
        unpack(np.array([1]), dtype="int32")


@pytest.mark.parametrize("values, arguments, message", REFUSALS)
def test_the_survey_names_the_refusal_pack_raises(values, arguments, message):
    failure = survey_packing(values, **arguments).first_failure
    with pytest.raises(ValueError) as refused:
        pack(values, **arguments)
    assert str(refused.value) == f"Cannot pack the value {failure.value!r} at index {failure.index}: {failure.message}"
    assert str(refused.value).startswith("Cannot pack " + message)


@pytest.mark.parametrize("policy", [None, "clamp", "wrap"])
@pytest.mark.parametrize("dtype, fill_value", [("int8", -128), ("int8", 127), ("int8", 3), ("uint8", 0),
                                               ("uint8", 255)])
def test_the_survey_counts_what_packing_each_value_alone_does(policy, dtype, fill_value):
    rng = np.random.default_rng(zlib.crc32(f"{policy} {dtype} {fill_value}".encode()))
    # Values around both ends of the range and around the fill value, ties included.
    centres = np.array([-128.0, 0.0, 127.0, 255.0, fill_value])
    values = (rng.choice(centres, 300) + rng.choice([-1.5, -1.0, -0.5, -0.25, 0.0, 0.5, 0.75, 1.0, 300.0], 300))
    values[rng.random(300) < 0.05] = rng.choice([np.nan, np.inf, -np.inf])
    for mode in MODES:
        arguments = dict(dtype=dtype, fill_value=fill_value, rounding_mode=mode, out_of_range_mode=policy,
                         scale_factor=2.0, add_offset=1.0)
        inputs = values * 2 + 1  # which pack scales back to the values exactly
        collisions = failures = 0
        first = None
        for index, value in enumerate(inputs):
            try:
                pack(np.array([value]), **arguments)
            except ValueError as refused:
                collided = "packs onto the fill value" in str(refused)
                collisions += collided
                failures += not collided
                first = index if first is None else first
        surveyed = survey_packing(inputs, **arguments)
        assert (surveyed.fill_collisions, surveyed.failed) == (collisions, failures), mode
        assert (surveyed.first_failure is None) == (first is None), mode
        if first is not None:
            assert surveyed.first_failure.index == (first,), mode
        assert surveyed.mapped == np.count_nonzero(np.isnan(values))
        assert surveyed.size == values.size


def test_surveys_of_parts_combine_with_their_collisions():
    values = np.array([[1.0, -128.0, np.nan], [300.0, -128.0, 2.0]])
    arguments = dict(dtype="int8", fill_value=-128)
    parts = [((row, 0), survey_packing(values[row:row + 1], **arguments)) for row in range(2)]
    whole = PackingSurvey.combine(parts)
    assert whole == survey_packing(values, **arguments)
    assert (whole.fill_collisions, whole.failed, whole.first_failure.index) == (2, 1, (0, 1))
