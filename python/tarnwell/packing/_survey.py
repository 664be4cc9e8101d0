"""survey_packing: what pack would do, counted by the kernel without packing."""

import math
from dataclasses import dataclass, fields
from typing import Any, Iterable, Optional

import numpy as np

import tarnwell
from tarnwell import Failure, Survey
from tarnwell.packing._arguments import (OutOfRangeMode, RoundingMode, as_python_scalar, contiguous_flat,
                                         fill_value_of, integer_dtype, parameter)
from tarnwell.packing._pack import Refusal, scaled_steps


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
    target = integer_dtype(dtype)
    scale = parameter("scale_factor", scale_factor, nonzero=True)
    shift = parameter("add_offset", add_offset)
    fill = fill_value_of(fill_value, target)
    entries = {math.nan: fill} if fill is not None else None
    array = np.asarray(values)
    flat = contiguous_flat(array)
    tarnwell.survey(np.empty(0), target_dtype=target, rounding_mode=rounding_mode,
                    out_of_range_mode=out_of_range_mode, scalar_map_entries=entries)
    parts = []
    collisions, first_collision = 0, None
    for start, scaled in scaled_steps(flat, scale, shift):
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
        refusal = Refusal(whole.first_failure.index[0], whole.first_failure.message)
    if first_collision is not None and (refusal is None or first_collision < refusal.flat_index):
        refusal = Refusal(first_collision, f"it packs onto the fill value {fill} and would read back as missing")
    failure = None
    if refusal is not None:
        index = tuple(int(i) for i in np.unravel_index(refusal.flat_index, array.shape))
        failure = Failure(index, as_python_scalar(flat[refusal.flat_index]), refusal.reason)
    counts = {field.name: getattr(whole, field.name) for field in fields(Survey)}
    counts["first_failure"] = failure
    return PackingSurvey(**counts, fill_collisions=collisions)
