"""Typed use of tarnwell and _tarnwell, checked by mypy in the tests. A line whose
comment is "error:" and an error code in brackets holds a deliberate mistake that mypy
must report with that code."""

import numpy as np

import _tarnwell
import tarnwell

readings = np.array([12.4, np.nan, 99.5])
stored: np.ndarray = tarnwell.cast_array(readings, target_dtype=np.uint8, rounding_mode="nearest-even",
                                         out_of_range_mode="clamp", scalar_map_entries={float("nan"): 255})
lower = np.empty(3, dtype=np.float16)
tarnwell.cast_array_into(readings, lower, rounding_mode="towards-negative")
same: np.ndarray = _tarnwell.cast_array(readings, target_dtype="uint8", rounding_mode="nearest-even",
                                        scalar_map_entries=[(float("nan"), 255)])
version: str = tarnwell.__version__
failure: BaseException = tarnwell.InternalFailure("broken")

tarnwell.cast_array(readings, target_dtype="uint8", rounding_mode="nearest")  # error: [arg-type]
tarnwell.cast_array(readings, target_dtype=3.5, rounding_mode="nearest-even")  # error: [arg-type]
_tarnwell.cast_array(readings, target_dtype=np.uint8, rounding_mode="nearest-even")  # error: [arg-type]
_tarnwell.cast_array_into(readings, lower, rounding_mode="towards-zero", out_of_range_mode="saturate")  # error: [arg-type]
tarnwell.cast_array_into(readings, rounding_mode="towards-zero")  # error: [call-arg]
leaked: Exception = _tarnwell.InternalFailure("broken")  # error: [assignment]

report: tarnwell.Survey = tarnwell.survey(readings, target_dtype="uint8", rounding_mode="nearest-even",
                                          scalar_map_entries={float("nan"): 255})
refused: int = report.failed
where: tuple[int, ...] | None = report.first_failure.index if report.first_failure else None
whole: tarnwell.Survey = tarnwell.Survey.combine([((0,), report), ((3,), report)])
narrowest: str | None = tarnwell.smallest_dtype(readings, kinds="uf", exact=True)
tarnwell.survey(readings, target_dtype="uint8", rounding_mode="up")  # error: [arg-type]
shown: str = report.mapped  # error: [assignment]
