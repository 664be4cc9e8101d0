"""choose_packing: the scale factor and offset that spread the data over an integer
type, checked as pack computes, with the largest error the round trip can make."""

import math
from dataclasses import dataclass
from fractions import Fraction
from typing import Any, Optional

import numpy as np

import tarnwell
from tarnwell.packing._arguments import OutOfRangeMode, RoundingMode, fill_value_of, integer_dtype
from tarnwell.packing._pack import pack, unpack

_NEAREST_MODES = ("nearest-even", "nearest-away")

# Half the smallest subnormal: the largest absolute error of a float64 operation whose
# exact result is below the normal range.
_UNDERFLOW = Fraction(1, 2**1075)
_UNIT_ROUNDOFF = Fraction(1, 2**53)


def _error_bound(scale: float, offset: float, lowest: float, highest: float, packed_extent: int,
                 rounding_mode: RoundingMode) -> float:
    """The largest |unpack(pack(x)) - x| for x in [lowest, highest], rounded up to a float.

    With u = 2^-53 and each float64 operation exact to a factor within [1 - u, 1 + u]
    (or to half the smallest subnormal below the normal range):
      a = fl(x - o) is exact to u; t = fl(a / s) to u; the kernel's k is within h of t
      (h = 1/2 when rounding to nearest, else 1); fl(k) is exact while |k| <= 2^53;
      p = fl(fl(k) s) and y = fl(p + o) are exact to u.
    Hence |y - x| <= h|s| + (2u + u^2) max|x - o| + eta (1 + |s|)
                   + K|s| ((1 + c)(1 + u) - 1) + u (K|s| (1 + c)(1 + u) + eta + |o|),
    with K the largest |k|, c the relative error of fl(k) and eta the underflow error.
    """
    u, eta = _UNIT_ROUNDOFF, _UNDERFLOW
    h = Fraction(1, 2) if rounding_mode in _NEAREST_MODES else Fraction(1)
    s, o = abs(Fraction(scale)), Fraction(offset)
    spread = max(abs(Fraction(lowest) - o), abs(Fraction(highest) - o))
    c = 0 if packed_extent <= 2**53 else u
    unpacked_extent = packed_extent * s * (1 + c) * (1 + u)
    bound = (h * s + (2 * u + u * u) * spread + eta * (1 + s) + (unpacked_extent - packed_extent * s)
             + u * (unpacked_extent + eta + abs(o)))
    rounded = float(bound)
    return rounded if Fraction(rounded) >= bound else math.nextafter(rounded, math.inf)


@dataclass(frozen=True)
class Packing:
    """Parameters for packing into `dtype`, with `max_error`, the largest absolute error
    unpack(pack(x)) can make for the data they were chosen for."""

    dtype: str
    scale_factor: float
    add_offset: float
    fill_value: Optional[int]
    rounding_mode: RoundingMode
    max_error: float

    @property
    def encoding(self) -> dict[str, Any]:
        """The variable encoding xarray takes for these parameters."""
        encoding: dict[str, Any] = {"dtype": self.dtype, "scale_factor": self.scale_factor,
                                    "add_offset": self.add_offset}
        if self.fill_value is not None:
            encoding["_FillValue"] = np.dtype(self.dtype).type(self.fill_value)
        return encoding

    def pack(self, values: Any, *, out_of_range_mode: Optional[OutOfRangeMode] = None) -> np.ndarray:
        """pack with these parameters."""
        return pack(values, dtype=self.dtype, scale_factor=self.scale_factor, add_offset=self.add_offset,
                    fill_value=self.fill_value, rounding_mode=self.rounding_mode,
                    out_of_range_mode=out_of_range_mode)

    def unpack(self, packed: Any, *, dtype: Any = "float64") -> np.ndarray:
        """unpack with these parameters."""
        return unpack(packed, scale_factor=self.scale_factor, add_offset=self.add_offset,
                      fill_value=self.fill_value, dtype=dtype)


def _finite_range(values: Any) -> tuple[float, float]:
    array = np.asarray(values)
    if array.dtype.kind not in "iuf":
        raise TypeError(f"values must be an array of integers or floats, not of {array.dtype}")
    if array.dtype.kind == "f":
        finite = np.isfinite(array)
        if not finite.any():
            raise ValueError("choose_packing needs at least one finite value; the data has none")
        return float(array.min(where=finite, initial=np.inf)), float(array.max(where=finite, initial=-np.inf))
    if array.size == 0:
        raise ValueError("choose_packing needs at least one finite value; the data has none")
    return float(array.min()), float(array.max())


def _packed_range(dtype: np.dtype, fill: Optional[int]) -> tuple[int, int]:
    """The packed values the data may take: the type's range less the fill value, which
    is one of its ends."""
    limits = np.iinfo(dtype)
    low, high = int(limits.min), int(limits.max)
    if fill == low:
        return low + 1, high
    if fill == high:
        return low, high - 1
    return low, high


def _chosen_fill(fill_value: Any, dtype: np.dtype) -> Optional[int]:
    if isinstance(fill_value, str):
        if fill_value != "reserve":
            raise ValueError(f"fill_value must be 'reserve', None or an integer, not {fill_value!r}")
        limits = np.iinfo(dtype)
        # The end CF practice reserves: the most negative value of a signed type, the
        # largest of an unsigned one.
        return int(limits.min) if dtype.kind == "i" else int(limits.max)
    fill = fill_value_of(fill_value, dtype)
    limits = np.iinfo(dtype)
    if fill is not None and fill not in (limits.min, limits.max):
        raise ValueError(f"fill_value {fill} must be one end of the range of {dtype.name}, "
                         f"{limits.min} or {limits.max}, so that no value packs onto it")
    return fill


def choose_packing(
    values: Any,
    *,
    dtype: Any,
    fill_value: Any = "reserve",
    rounding_mode: RoundingMode = "nearest-even",
) -> Packing:
    """The packing of `values` into the integer type `dtype` that spreads their finite
    minimum and maximum over the type's range, as the CF and Unidata best practice does.

    fill_value is "reserve" (the default: the type's most negative value if it is signed,
    its largest if unsigned), None (no fill value: the whole range holds data) or either
    end of the type's range. The data's extremes pack onto the ends of what is left, so
    no value collides with the fill value. Infinities are not counted in the range; pack
    refuses them.

    Raises ValueError for data with no finite value, such as an empty or all-NaN array.
    """
    target = integer_dtype(dtype)
    fill = _chosen_fill(fill_value, target)
    tarnwell.cast_array(np.empty(0), target_dtype=target, rounding_mode=rounding_mode)  # checks the mode
    lowest, highest = _finite_range(values)
    low, high = _packed_range(target, fill)
    # The data's extremes go to the packed range's ends; the halves keep the span and the
    # midpoint finite for any pair of finite extremes.
    half_span = highest / 2 - lowest / 2
    scale = half_span / ((high - low) / 2) if half_span > 0 else 1.0
    scale = scale if scale > 0 else math.ulp(0.0)
    offset = (lowest / 2 + highest / 2) - scale * ((low + high) / 2)
    if low == 0 or half_span == 0:
        # The minimum packs onto 0 exactly (or, for constant data, every value onto the
        # packed value nearest 0).
        offset = lowest - max(low, 0) * scale
    scale, offset, packed_extent = _fit(lowest, highest, scale, offset, target, low, high, rounding_mode)
    bound = _error_bound(scale, offset, lowest, highest, packed_extent, rounding_mode)
    return Packing(target.name, scale, offset, fill, rounding_mode, bound)


def _packed_within(scaled: float, target: np.dtype, low: int, high: int,
                   rounding_mode: RoundingMode) -> Optional[int]:
    """What the kernel packs the scaled value into, if that is in [low, high] and within
    a rounding of the scaled value (the kernel saturates 2^63 into int64's maximum
    without an error); None otherwise."""
    try:
        packed = int(tarnwell.cast_array(np.array([scaled]), target_dtype=target, rounding_mode=rounding_mode)[0])
    except ValueError:
        return None
    tolerance = Fraction(1, 2) if rounding_mode in _NEAREST_MODES else Fraction(1)
    return packed if low <= packed <= high and abs(packed - Fraction(scaled)) <= tolerance else None


def _fit(lowest: float, highest: float, scale: float, offset: float, target: np.dtype, low: int, high: int,
         rounding_mode: RoundingMode) -> tuple[float, float, int]:
    """The scale and offset, nudged until the extremes, packed as pack does, land inside
    [low, high]; with the largest packed |k|.

    pack is monotonic in the value, so every value between the extremes then lands in
    the range too. The closed-form parameters miss by a rounding or two at most; each
    retry moves further than the one before."""
    extremes = np.array([lowest, highest])
    for attempt in range(128):
        if not (math.isfinite(scale) and math.isfinite(offset)):
            break
        with np.errstate(over="ignore"):  # a span beyond float64 is refused below
            scaled = (extremes - offset) / scale
        k_low, k_high = (_packed_within(float(t), target, low, high, rounding_mode) if math.isfinite(t) else None
                         for t in scaled)
        if k_low is not None and k_high is not None:
            # unpack computes in float64 too: its extremes must not overflow.
            if not np.isfinite(np.array([k_low, k_high], dtype=target).astype(np.float64) * scale + offset).all():
                break
            return scale, offset, max(abs(k_low), abs(k_high))
        step = 2.0 ** (attempt - 52)
        if k_high is None:
            scale *= 1 + step
        if k_low is None:
            offset -= max(math.ulp(offset), scale * step)
    raise ValueError(f"no packing of the range [{lowest!r}, {highest!r}] into {target.name} fits in float64")
