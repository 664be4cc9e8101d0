from typing import Optional, Union

import numpy as np
from _tarnwell import InternalFailure as InternalFailure
from _tarnwell import OutOfRangeMode, RoundingMode, ScalarMap

__all__ = ["InternalFailure", "cast_array", "cast_array_into"]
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
