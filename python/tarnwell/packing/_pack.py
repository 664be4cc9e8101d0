"""pack and unpack: the float64 arithmetic readers undo, step by step in the processor's
cache, and the kernel's conversion, with every refusal located by its index."""

import math
from typing import Any, Callable, Iterator, Optional

import numpy as np

import tarnwell
from tarnwell.packing._arguments import (Index, OutOfRangeMode, RoundingMode, as_python_scalar, contiguous_flat,
                                         fill_value_of, float_dtype, integer_dtype, parameter)

# Elements per step: the float64 buffer of one step and its packed result stay in the
# processor's cache, so the subtraction, the division and the conversion each read what
# the one before wrote without going to memory.
_CHUNK = 1 << 15
_FLOAT64_MAX = float(np.finfo(np.float64).max)


class Refusal(Exception):
    """The first element pack refuses, at its flat index within the data packed."""

    def __init__(self, flat_index: int, reason: str) -> None:
        super().__init__(reason)
        self.flat_index = flat_index
        self.reason = reason


def _check_collisions(packed: np.ndarray, scaled: np.ndarray, fill: Optional[int], start: int) -> None:
    """Raises Refusal for the first element of `packed` equal to `fill` that did not come
    from a NaN (only a NaN may be written as the fill value)."""
    if fill is None:
        return
    hits = np.flatnonzero(packed == fill)
    if hits.size:
        collisions = hits[~np.isnan(scaled[hits])]
        if collisions.size:
            raise Refusal(start + int(collisions[0]), f"it packs onto the fill value {fill} and would read back "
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


def scaled_steps(flat: np.ndarray, scale_factor: float, add_offset: float) -> Iterator[tuple[int, np.ndarray]]:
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
    """Packs the one-dimensional `flat` into `out`; raises Refusal for the first element
    refused, in index order."""
    entries = {math.nan: fill} if fill is not None else None

    def convert(source: np.ndarray, destination: np.ndarray) -> None:
        tarnwell.cast_array_into(source, destination, rounding_mode=rounding_mode,
                                 out_of_range_mode=out_of_range_mode, scalar_map_entries=entries)

    for start, scaled in scaled_steps(flat, scale_factor, add_offset):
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
            raise Refusal(start + refused, reason) from None
        _check_collisions(destination, scaled, fill, start)


def _refusal_message(failure: Refusal, flat: np.ndarray, shape: tuple[int, ...], offset: Index) -> str:
    index = tuple(int(i) + o for i, o in zip(np.unravel_index(failure.flat_index, shape), offset))
    value = as_python_scalar(flat[failure.flat_index])
    return f"Cannot pack the value {value!r} at index {index}: {failure.reason}"


def pack_located(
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
    target = integer_dtype(dtype)
    scale = parameter("scale_factor", scale_factor, nonzero=True)
    shift = parameter("add_offset", add_offset)
    fill = fill_value_of(fill_value, target)
    # The policy is checked before any data, so that a wrong mode is reported as such.
    tarnwell.cast_array(np.empty(0), target_dtype=target, rounding_mode=rounding_mode,
                        out_of_range_mode=out_of_range_mode)
    array = np.asarray(values)
    flat = contiguous_flat(array)
    out = np.empty(array.shape, dtype=target)
    try:
        _pack_flat(flat, out.reshape(-1), scale, shift, fill, rounding_mode, out_of_range_mode)
    except Refusal as failure:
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
    return pack_located(values, dtype, scale_factor, add_offset, fill_value, rounding_mode, out_of_range_mode)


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
    target = float_dtype(dtype)
    scale = parameter("scale_factor", scale_factor, nonzero=True)
    shift = parameter("add_offset", add_offset)
    array = np.asarray(packed)
    if array.dtype.kind not in "iu":
        raise TypeError(f"packed must be an array of integers, not of {array.dtype}")
    fill = fill_value_of(fill_value, array.dtype)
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
