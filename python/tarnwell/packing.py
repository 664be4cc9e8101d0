"""Packing floats as small integers with a scale factor, an offset and a fill value, the
way netCDF and zarr readers unpack them, checked by the kernel so that nothing folds.

pack computes ``(values - add_offset) / scale_factor`` in float64, as readers undo it,
and converts the result with tarnwell's kernel under a rounding mode and an out-of-range
policy; NaN becomes the fill value. A value the policy cannot pack is refused with its
index, and so is any non-NaN value that would land on the fill value, since a reader
would take it for missing. unpack computes ``packed * scale_factor + add_offset`` and
turns the fill value back into NaN. choose_packing derives the parameters from the data.
"""

import math
from dataclasses import dataclass, fields
from fractions import Fraction
from typing import TYPE_CHECKING, Any, Callable, Iterable, Iterator, Optional, Union

import numpy as np

import tarnwell
from tarnwell import Failure, Survey
from tarnwell._dtype_names import kernel_dtype_name

if TYPE_CHECKING:
    from _tarnwell import OutOfRangeMode, RoundingMode
else:
    OutOfRangeMode = RoundingMode = str

__all__ = ["Packing", "PackingSurvey", "choose_packing", "pack", "survey_packing", "unpack"]

# Elements per step: the float64 buffer of one step and its packed result stay in the
# processor's cache, so the subtraction, the division and the conversion each read what
# the one before wrote without going to memory.
_CHUNK = 1 << 15

_NEAREST_MODES = ("nearest-even", "nearest-away")

# Half the smallest subnormal: the largest absolute error of a float64 operation whose
# exact result is below the normal range.
_UNDERFLOW = Fraction(1, 2**1075)
_UNIT_ROUNDOFF = Fraction(1, 2**53)
_FLOAT64_MAX = float(np.finfo(np.float64).max)

Index = tuple[int, ...]


def _integer_dtype(dtype: Any) -> np.dtype:
    name = kernel_dtype_name(dtype)
    try:
        resolved: np.dtype = np.dtype(name)
    except TypeError:
        raise TypeError(f"dtype must name an integer type, not {dtype!r}") from None
    if resolved.kind not in "iu" or not resolved.isnative:
        raise TypeError(f"dtype must be one of int8, int16, int32, int64, uint8, uint16, uint32 and uint64, "
                        f"not {dtype!r}")
    return resolved


def _float_dtype(dtype: Any) -> np.dtype:
    resolved: np.dtype = np.dtype(kernel_dtype_name(dtype))
    if resolved.name not in ("float16", "float32", "float64"):
        raise TypeError(f"dtype must be one of float16, float32 and float64, not {dtype!r}")
    return resolved


def _parameter(name: str, value: Any, *, nonzero: bool = False) -> float:
    if isinstance(value, (str, bytes, bool, np.bool_)):
        raise TypeError(f"{name} must be a real number, not {value!r}")
    try:
        number = float(value)
    except (TypeError, ValueError, OverflowError):
        raise TypeError(f"{name} must be a finite real number, not {value!r}") from None
    if not math.isfinite(number) or (nonzero and number == 0.0):
        condition = "finite and nonzero" if nonzero else "finite"
        raise ValueError(f"{name} must be {condition}, not {value!r}")
    return number


def _fill_value(fill_value: Any, dtype: np.dtype) -> Optional[int]:
    """`fill_value` as an int of `dtype`'s range; an integral float such as -32767.0 (as
    netCDF attributes often carry it) is taken at its value."""
    if fill_value is None:
        return None
    if isinstance(fill_value, (bool, np.bool_)) or not isinstance(fill_value, (int, float, np.integer, np.floating)):
        raise TypeError(f"fill_value must be an integer, not {fill_value!r}")
    if isinstance(fill_value, (float, np.floating)) and not float(fill_value).is_integer():
        raise ValueError(f"fill_value {fill_value!r} is not an integer")
    value = int(fill_value)
    limits = np.iinfo(dtype)
    if not limits.min <= value <= limits.max:
        raise ValueError(f"fill_value {value} is outside the range [{limits.min}, {limits.max}] of {dtype.name}")
    return value


def _as_python_scalar(value: Any) -> Union[int, float]:
    scalar: Union[int, float] = value.item() if isinstance(value, np.generic) else value
    return scalar


class _Failure(Exception):
    """The first element pack refuses, at its flat index within the data packed."""

    def __init__(self, flat_index: int, reason: str) -> None:
        super().__init__(reason)
        self.flat_index = flat_index
        self.reason = reason


def _check_collisions(packed: np.ndarray, scaled: np.ndarray, fill: Optional[int], start: int) -> None:
    """Raises _Failure for the first element of `packed` equal to `fill` that did not come
    from a NaN (only a NaN may be written as the fill value)."""
    if fill is None:
        return
    hits = np.flatnonzero(packed == fill)
    if hits.size:
        collisions = hits[~np.isnan(scaled[hits])]
        if collisions.size:
            raise _Failure(start + int(collisions[0]), f"it packs onto the fill value {fill} and would read back "
                                                       f"as missing")


def _first_refused(scaled: np.ndarray, convert: Callable[[np.ndarray, np.ndarray], None], out: np.ndarray) -> int:
    """The index of the first element the kernel refuses, knowing one is refused: each
    element is decided alone, so the refused prefixes are those at least this long."""
    low, high = 0, scaled.size - 1
    while low < high:
        middle = (low + high) // 2
        try:
            convert(scaled[: middle + 1], out[: middle + 1])
        except ValueError:
            high = middle
        else:
            low = middle + 1
    return low


def _scaled_steps(flat: np.ndarray, scale_factor: float, add_offset: float) -> Iterator[tuple[int, np.ndarray]]:
    """`(flat - add_offset) / scale_factor` in float64, one step at a time: each step's
    first index and its values, in a buffer the next step overwrites."""
    # float64 data with no arithmetic to do is handed on as it is.
    if flat.dtype == np.float64 and add_offset == 0.0 and scale_factor == 1.0:
        for start in range(0, flat.size, _CHUNK):
            yield start, flat[start:start + _CHUNK]
        return
    buffer = np.empty(min(_CHUNK, flat.size), dtype=np.float64)
    for start in range(0, flat.size, _CHUNK):
        source = flat[start:start + _CHUNK]
        scaled = buffer[: source.size]
        if add_offset != 0.0:
            np.subtract(source, add_offset, out=scaled, dtype=np.float64)
        else:
            np.copyto(scaled, source, casting="safe")
        if scale_factor != 1.0:
            np.divide(scaled, scale_factor, out=scaled)
        yield start, scaled


def _refusal_reason(element: np.ndarray, destination: np.ndarray, error: ValueError,
                    convert: Callable[[np.ndarray, np.ndarray], None]) -> str:
    """The kernel's message for the one element it refuses: `error`, raised for a longer
    slice, may come from a vector path that names another element of the slice."""
    try:
        convert(element, destination)
    except ValueError as own_error:
        return str(own_error)
    return str(error)


def _pack_flat(
    flat: np.ndarray,
    out: np.ndarray,
    scale_factor: float,
    add_offset: float,
    fill: Optional[int],
    rounding_mode: RoundingMode,
    out_of_range_mode: Optional[OutOfRangeMode],
) -> None:
    """Packs the one-dimensional `flat` into `out`; raises _Failure for the first element
    refused, in index order."""
    entries = {math.nan: fill} if fill is not None else None

    def convert(source: np.ndarray, destination: np.ndarray) -> None:
        tarnwell.cast_array_into(source, destination, rounding_mode=rounding_mode,
                                 out_of_range_mode=out_of_range_mode, scalar_map_entries=entries)

    for start, scaled in _scaled_steps(flat, scale_factor, add_offset):
        destination = out[start:start + scaled.size]
        try:
            convert(scaled, destination)
        except ValueError as error:
            refused = _first_refused(scaled, convert, destination)
            # The elements before the refused one are written again so that a collision
            # among them, which comes first, is the one reported.
            convert(scaled[:refused], destination[:refused])
            _check_collisions(destination[:refused], scaled, fill, start)
            reason = _refusal_reason(scaled[refused:refused + 1], destination[refused:refused + 1], error, convert)
            raise _Failure(start + refused, reason) from None
        _check_collisions(destination, scaled, fill, start)


def _contiguous_flat(values: Any) -> np.ndarray:
    array = np.asarray(values)
    if array.dtype.kind not in "iuf":
        raise TypeError(f"values must be an array of integers or floats, not of {array.dtype}")
    return np.ascontiguousarray(array).reshape(-1)


def _refusal_message(failure: _Failure, flat: np.ndarray, shape: tuple[int, ...], offset: Index) -> str:
    index = tuple(int(i) + o for i, o in zip(np.unravel_index(failure.flat_index, shape), offset))
    value = _as_python_scalar(flat[failure.flat_index])
    return f"Cannot pack the value {value!r} at index {index}: {failure.reason}"


def _pack(
    values: Any,
    dtype: Any,
    scale_factor: Any,
    add_offset: Any,
    fill_value: Any,
    rounding_mode: RoundingMode,
    out_of_range_mode: Optional[OutOfRangeMode],
    offset: Optional[Index] = None,
) -> np.ndarray:
    """pack, with the indices in its messages counted from `offset`: the position of
    `values` in a larger array of which it is one part."""
    target = _integer_dtype(dtype)
    scale = _parameter("scale_factor", scale_factor, nonzero=True)
    shift = _parameter("add_offset", add_offset)
    fill = _fill_value(fill_value, target)
    # The policy is checked before any data, so that a wrong mode is reported as such.
    tarnwell.cast_array(np.empty(0), target_dtype=target, rounding_mode=rounding_mode,
                        out_of_range_mode=out_of_range_mode)
    array = np.asarray(values)
    flat = _contiguous_flat(array)
    out = np.empty(array.shape, dtype=target)
    try:
        _pack_flat(flat, out.reshape(-1), scale, shift, fill, rounding_mode, out_of_range_mode)
    except _Failure as failure:
        raise ValueError(_refusal_message(failure, flat, array.shape, offset or (0,) * array.ndim)) from None
    return out


def pack(
    values: Any,
    *,
    dtype: Any,
    scale_factor: Any = 1.0,
    add_offset: Any = 0.0,
    fill_value: Any = None,
    rounding_mode: RoundingMode = "nearest-even",
    out_of_range_mode: Optional[OutOfRangeMode] = None,
) -> np.ndarray:
    """Pack `values` into the integer type `dtype`: ``(values - add_offset) / scale_factor``
    in float64, converted by the kernel.

    Parameters
    ----------
    values : array_like
        Integers or floats, of any shape and layout.
    dtype : str, type or numpy.dtype
        The packed type: int8, int16, int32, int64, uint8, uint16, uint32 or uint64.
    scale_factor, add_offset : float
        Finite; scale_factor nonzero.
    fill_value : int, optional
        What NaN becomes. No other value may pack onto it.
    rounding_mode : str
        "nearest-even" (the default), "nearest-away", "towards-zero",
        "towards-positive" or "towards-negative".
    out_of_range_mode : {None, "clamp", "wrap"}
        None refuses a value outside the packed type's range; "clamp" saturates it and
        "wrap" keeps it modulo 2 to the power of the type's width, as the kernel does.

    Returns
    -------
    numpy.ndarray
        The packed values, C-ordered, of the shape of `values`.

    Raises
    ------
    ValueError
        A value that cannot be packed: the message names it and its index, with the
        kernel's reason or the fill value it would collide with. Also a non-finite
        parameter, a zero scale_factor or a fill_value outside the type's range.
    TypeError
        A type that is not an integer type, or values that are not numbers.
    """
    return _pack(values, dtype, scale_factor, add_offset, fill_value, rounding_mode, out_of_range_mode)


@dataclass(frozen=True)
class PackingSurvey(Survey):
    """What pack would do: the kernel's survey of the scaled values, with
    `fill_collisions`, the number of non-NaN values that would pack onto the fill value.
    `first_failure` is the refusal pack would raise, a collision included (its message is
    the reason pack gives after the value and index): pack succeeds exactly when it is
    None."""

    fill_collisions: int = 0

    @classmethod
    def combine(cls, parts: Iterable[tuple[tuple[int, ...], Survey]]) -> "PackingSurvey":
        """Survey.combine, with the fill collisions of the parts added up."""
        parts = list(parts)
        whole = Survey.combine(parts)
        counts = {field.name: getattr(whole, field.name) for field in fields(Survey)}
        return cls(**counts, fill_collisions=sum(getattr(part, "fill_collisions", 0) for _, part in parts))


def _end_collisions(scaled: np.ndarray, candidates: np.ndarray, target: np.dtype, fill: int,
                    rounding_mode: RoundingMode) -> np.ndarray:
    """Of the candidates, whose values clamp onto `fill`, an end of the type's range, those
    that round onto it rather than past it: rounding is monotonic, so they are the values
    on one side of a threshold the kernel finds among them."""
    at_top = fill == np.iinfo(target).max
    values = np.unique(scaled[candidates])
    if not at_top:
        values = values[::-1]

    def in_range(value: float) -> bool:
        try:
            tarnwell.cast_array(np.array([value]), target_dtype=target, rounding_mode=rounding_mode)
        except ValueError:
            return False
        return True

    # values runs from the fill value outwards; the first that fails ends the collisions.
    low, high = 0, values.size
    while low < high:
        middle = (low + high) // 2
        if in_range(float(values[middle])):
            low = middle + 1
        else:
            high = middle
    if low == values.size:
        return candidates
    limit = values[low]
    inside: np.ndarray = scaled[candidates] < limit if at_top else scaled[candidates] > limit
    return candidates[inside]


def _collisions(scaled: np.ndarray, target: np.dtype, fill: int, rounding_mode: RoundingMode,
                out_of_range_mode: Optional[OutOfRangeMode]) -> np.ndarray:
    """The indices of the non-NaN values of `scaled` that pack would write as `fill`."""
    entries = {math.nan: fill}
    finite = ~np.isnan(scaled)
    if out_of_range_mode == "wrap":
        # An infinity cannot wrap: it is a failure, not a collision.
        finite &= ~np.isinf(scaled)
        scaled = np.where(finite, scaled, np.nan)
    policy: OutOfRangeMode = "wrap" if out_of_range_mode == "wrap" else "clamp"
    packed = tarnwell.cast_array(scaled, target_dtype=target, rounding_mode=rounding_mode,
                                 out_of_range_mode=policy, scalar_map_entries=entries)
    candidates = np.flatnonzero((packed == fill) & finite)
    limits = np.iinfo(target)
    if out_of_range_mode is None and candidates.size and fill in (limits.min, limits.max):
        return _end_collisions(scaled, candidates, target, fill, rounding_mode)
    return candidates


def survey_packing(
    values: Any,
    *,
    dtype: Any,
    scale_factor: Any = 1.0,
    add_offset: Any = 0.0,
    fill_value: Any = None,
    rounding_mode: RoundingMode = "nearest-even",
    out_of_range_mode: Optional[OutOfRangeMode] = None,
) -> PackingSurvey:
    """What pack with the same arguments would do, without packing: the survey of the
    scaled values (NaN counted as mapped when there is a fill value), the number of fill
    collisions, and the refusal pack would raise: the value, its index and the reason pack
    gives after them. Raises pack's errors for the arguments."""
    target = _integer_dtype(dtype)
    scale = _parameter("scale_factor", scale_factor, nonzero=True)
    shift = _parameter("add_offset", add_offset)
    fill = _fill_value(fill_value, target)
    entries = {math.nan: fill} if fill is not None else None
    array = np.asarray(values)
    flat = _contiguous_flat(array)
    tarnwell.survey(np.empty(0), target_dtype=target, rounding_mode=rounding_mode,
                    out_of_range_mode=out_of_range_mode, scalar_map_entries=entries)
    parts = []
    collisions, first_collision = 0, None
    for start, scaled in _scaled_steps(flat, scale, shift):
        parts.append(((start,), tarnwell.survey(scaled, target_dtype=target, rounding_mode=rounding_mode,
                                                out_of_range_mode=out_of_range_mode, scalar_map_entries=entries)))
        if fill is not None:
            hits = _collisions(scaled, target, fill, rounding_mode, out_of_range_mode)
            collisions += hits.size
            if hits.size and first_collision is None:
                first_collision = start + int(hits[0])
    whole = Survey.combine(parts)
    refusal = None
    if whole.first_failure is not None:
        refusal = _Failure(whole.first_failure.index[0], whole.first_failure.message)
    if first_collision is not None and (refusal is None or first_collision < refusal.flat_index):
        refusal = _Failure(first_collision, f"it packs onto the fill value {fill} and would read back as missing")
    failure = None
    if refusal is not None:
        index = tuple(int(i) for i in np.unravel_index(refusal.flat_index, array.shape))
        failure = Failure(index, _as_python_scalar(flat[refusal.flat_index]), refusal.reason)
    counts = {field.name: getattr(whole, field.name) for field in fields(Survey)}
    counts["first_failure"] = failure
    return PackingSurvey(**counts, fill_collisions=collisions)


def unpack(
    packed: Any,
    *,
    scale_factor: Any = 1.0,
    add_offset: Any = 0.0,
    fill_value: Any = None,
    dtype: Any = "float64",
) -> np.ndarray:
    """The inverse of pack: ``packed * scale_factor + add_offset`` computed in float64 and
    rounded once to `dtype` (float16, float32 or float64); `fill_value` becomes NaN.

    Raises ValueError for a value beyond the range of `dtype`, and TypeError for packed
    values that are not integers."""
    target = _float_dtype(dtype)
    scale = _parameter("scale_factor", scale_factor, nonzero=True)
    shift = _parameter("add_offset", add_offset)
    array = np.asarray(packed)
    if array.dtype.kind not in "iu":
        raise TypeError(f"packed must be an array of integers, not of {array.dtype}")
    fill = _fill_value(fill_value, array.dtype)
    flat = np.ascontiguousarray(array).reshape(-1)
    out = np.empty(array.shape, dtype=target)
    flat_out = out.reshape(-1)
    buffer = np.empty(min(_CHUNK, flat.size), dtype=np.float64)
    # Only parameters that can carry some packed value past float64's range need the
    # overflow test; the fill value may overflow, as it becomes NaN.
    limits = np.iinfo(array.dtype)
    may_overflow = abs(scale) * float(max(-int(limits.min), int(limits.max))) + abs(shift) > _FLOAT64_MAX / 2
    for start in range(0, flat.size, _CHUNK):
        stop = min(start + _CHUNK, flat.size)
        source = flat[start:stop]
        unpacked = flat_out[start:stop] if target == np.float64 else buffer[: stop - start]
        with np.errstate(over="ignore" if may_overflow else "warn"):
            np.multiply(source, scale, out=unpacked, dtype=np.float64)
            np.add(unpacked, shift, out=unpacked)
        if fill is not None:
            np.copyto(unpacked, np.nan, where=source == fill)
        if may_overflow:
            overflowed = np.flatnonzero(np.isinf(unpacked))
            if overflowed.size:
                index = tuple(int(i) for i in np.unravel_index(start + int(overflowed[0]), array.shape))
                raise ValueError(f"Cannot unpack the value {source[overflowed[0]].item()} at index {index}: it "
                                 f"unpacks beyond the range of float64")
        if target != np.float64:
            # The kernel refuses a value beyond the narrower type's range instead of
            # making it an infinity.
            tarnwell.cast_array_into(unpacked, flat_out[start:stop], rounding_mode="nearest-even")
    return out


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
    fill = _fill_value(fill_value, dtype)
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
    target = _integer_dtype(dtype)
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
