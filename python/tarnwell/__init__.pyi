from collections.abc import Iterable
from dataclasses import dataclass
from typing import Any, Optional, Union

import numpy as np
from _tarnwell import InternalFailure as InternalFailure
from _tarnwell import OutOfRangeMode, RoundingMode, ScalarMap

__all__ = ["Failure", "InternalFailure", "Survey", "cast_array", "cast_array_into", "smallest_dtype", "survey"]
__version__: str

# Any spelling numpy.dtype accepts for one of the eleven types: "uint8", "u1", numpy.uint8,
# numpy.dtype("uint8"), or float and int for float64 and int64.
TargetDtype = Union[str, type[np.integer], type[np.floating], type[int], type[float], np.dtype]

def cast_array(
    arr: np.ndarray,
    *,
    target_dtype: TargetDtype,
    rounding_mode: RoundingMode,
    out_of_range_mode: Optional[OutOfRangeMode] = None,
    scalar_map_entries: Optional[ScalarMap] = None,
) -> np.ndarray: ...
def cast_array_into(
    arr: np.ndarray,
    out: np.ndarray,
    *,
    rounding_mode: RoundingMode,
    out_of_range_mode: Optional[OutOfRangeMode] = None,
    scalar_map_entries: Optional[ScalarMap] = None,
) -> None: ...

@dataclass(frozen=True)
class Failure:
    index: tuple[int, ...]
    value: Union[int, float]
    message: str

@dataclass(frozen=True)
class Survey:
    mapped: int = 0
    exact: int = 0
    rounded: int = 0
    clamped: int = 0
    wrapped: int = 0
    nan: int = 0
    failed: int = 0
    first_failure: Optional[Failure] = None
    @property
    def size(self) -> int: ...
    @classmethod
    def combine(cls, parts: Iterable[tuple[tuple[int, ...], Survey]]) -> Survey: ...

def survey(
    arr: np.ndarray,
    *,
    target_dtype: TargetDtype,
    rounding_mode: RoundingMode,
    out_of_range_mode: Optional[OutOfRangeMode] = None,
    scalar_map_entries: Optional[ScalarMap] = None,
) -> Survey: ...
def smallest_dtype(
    arr: np.ndarray,
    *,
    rounding_mode: RoundingMode = "nearest-even",
    scalar_map_entries: Optional[ScalarMap] = None,
    kinds: str = "iuf",
    exact: bool = False,
) -> Optional[str]: ...
