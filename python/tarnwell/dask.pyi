from typing import Any, Optional

from _tarnwell import OutOfRangeMode, RoundingMode, ScalarMap
from tarnwell import Survey, TargetDtype

def survey(
    x: Any,
    *,
    target_dtype: TargetDtype,
    rounding_mode: RoundingMode,
    out_of_range_mode: Optional[OutOfRangeMode] = None,
    scalar_map_entries: Optional[ScalarMap] = None,
) -> Survey: ...
