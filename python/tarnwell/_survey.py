"""What a conversion would do to an array, counted element by element without writing."""

from __future__ import annotations

import inspect
from dataclasses import dataclass
from typing import Any, Iterable, Optional

import numpy as np

import _tarnwell
from tarnwell._dtype_names import kernel_dtype_name

# The outcomes in the order the kernel reports their counts.
OUTCOMES = ("mapped", "exact", "rounded", "clamped", "wrapped", "nan", "failed")

# The candidates of smallest_dtype, narrowest first; at equal width unsigned, then signed,
# then float.
_BY_WIDTH = ("uint8", "int8", "uint16", "int16", "float16", "uint32", "int32", "float32",
             "uint64", "int64", "float64")

# How the kernel begins its refusal of a scalar-map target that a type cannot hold.
_MAP_TARGET_REFUSED = "scalar_map target value"


@dataclass(frozen=True, eq=False)
class Failure:
    """The first element a conversion would fail at: its index (one integer per
    dimension), its source value and the message the conversion raises for it."""

    index: tuple[int, ...]
    value: Any
    message: str

    # A NaN source value equals itself here, so that surveys of the same data are equal.
    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Failure):
            return NotImplemented
        same_value = self.value == other.value or (self.value != self.value and other.value != other.value)
        return self.index == other.index and self.message == other.message and same_value

    def __hash__(self) -> int:
        return hash((self.index, self.message))


@dataclass(frozen=True)
class Survey:
    """The number of elements of each outcome a conversion would give, and its first
    failure (None when it would succeed). The counts add up to the array's size.

    mapped   equal to a scalar-map source
    exact    converted to a value equal to itself
    rounded  converted in range to a different value
    clamped  saturated at the target's limits, or an integer whose float is infinite
    wrapped  reduced modulo the number of target values
    nan      an unmapped NaN kept as NaN by a float target
    failed   refused: the conversion raises on it
    """

    mapped: int = 0
    exact: int = 0
    rounded: int = 0
    clamped: int = 0
    wrapped: int = 0
    nan: int = 0
    failed: int = 0
    first_failure: Optional[Failure] = None

    @property
    def size(self) -> int:
        """The number of elements surveyed."""
        return sum(getattr(self, name) for name in OUTCOMES)

    @classmethod
    def combine(cls, parts: Iterable[tuple[tuple[int, ...], "Survey"]]) -> "Survey":
        """The survey of a whole array from the surveys of its parts, each given with its
        offset (the part's first index in the whole array, one integer per dimension):
        the counts add up, and the failure first in the whole array's row-major order is
        kept, with its index made whole-array."""
        counts = dict.fromkeys(OUTCOMES, 0)
        first: Optional[Failure] = None
        for offset, part in parts:
            for name in OUTCOMES:
                counts[name] += getattr(part, name)
            failure = part.first_failure
            if failure is not None:
                if len(offset) != len(failure.index):
                    raise ValueError(f"offset {tuple(offset)} has {len(offset)} dimensions; the part's "
                                     f"failure index {failure.index} has {len(failure.index)}")
                index = tuple(int(o) + i for o, i in zip(offset, failure.index))
                if first is None or index < first.index:
                    first = Failure(index, failure.value, failure.message)
        return cls(**counts, first_failure=first)

    def __str__(self) -> str:
        total = self.size
        width = max(len(f"{getattr(self, name):,}") for name in OUTCOMES)
        lines = [f"Survey of {total:,} element{'' if total == 1 else 's'}"]
        for name in OUTCOMES:
            count = getattr(self, name)
            share = 100.0 * count / total if total else 0.0
            lines.append(f"  {name:<8} {count:>{width},} {share:7.2f} %")
        failure = self.first_failure
        if failure is None:
            lines.append("  first failure: none")
        else:
            lines.append(f"  first failure: {failure.value!r} at {failure.index}: {failure.message}")
        return "\n".join(lines)

    __repr__ = __str__


def _failure(arr: Any, flat_index: int, message: str) -> Failure:
    whole = np.asarray(arr)
    index = tuple(int(i) for i in np.unravel_index(flat_index, whole.shape))
    return Failure(index, whole.reshape(-1)[flat_index].item(), message)


def survey(*args: Any, **kwargs: Any) -> Survey:
    """Count what `cast_array` with the same arguments would do to each element of `arr`,
    writing nothing and raising for no value.

    Takes cast_array's arguments (arr, *, target_dtype, rounding_mode,
    out_of_range_mode=None, scalar_map_entries=None) and raises its errors for them, in
    the same order. Returns a Survey; `survey(...).failed == 0` exactly when cast_array
    would succeed, and its first_failure then names the element cast_array would raise
    for, with cast_array's message.
    """
    if "target_dtype" in kwargs:
        kwargs["target_dtype"] = kernel_dtype_name(kwargs["target_dtype"])
    *counts, flat_index, message = _tarnwell._survey(*args, **kwargs)
    failure = None
    if flat_index is not None:
        arr = args[0] if args else kwargs["arr"]
        failure = _failure(arr, flat_index, message)
    return Survey(*counts, first_failure=failure)


def _holds(result: Survey, exact: bool) -> bool:
    return result.failed == result.clamped == result.wrapped == 0 and (not exact or result.rounded == 0)


def smallest_dtype(arr: Any, *, rounding_mode: str = "nearest-even", scalar_map_entries: Any = None,
                   kinds: str = "iuf", exact: bool = False) -> Optional[str]:
    """The narrowest of the eleven types of the kinds allowed ("i" signed, "u" unsigned,
    "f" float; at equal width unsigned, then signed, then float) that holds every element
    of `arr`: its survey with no out-of-range policy has nothing failed, clamped or
    wrapped, and with exact=True nothing rounded either. None when no allowed type
    holds them. A type that cannot hold a target of the scalar map is passed over.
    Surveys the types in order and stops at the first that holds."""
    unknown = set(kinds) - set("iuf")
    if unknown:
        raise ValueError(f"kinds must be made of 'i', 'u' and 'f', not {kinds!r}")
    for name in _BY_WIDTH:
        if np.dtype(name).kind not in kinds:
            continue
        try:
            result = survey(arr, target_dtype=name, rounding_mode=rounding_mode,
                            scalar_map_entries=scalar_map_entries)
        except TypeError as error:
            if str(error).startswith(_MAP_TARGET_REFUSED):
                continue
            raise
        if _holds(result, exact):
            return name
    return None


survey.__signature__ = inspect.signature(_tarnwell._survey)  # type: ignore[attr-defined]
