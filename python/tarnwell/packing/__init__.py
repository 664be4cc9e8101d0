"""Packing floats as small integers with a scale factor, an offset and a fill value, the
way netCDF and zarr readers unpack them, checked by the kernel so that nothing folds.

pack computes ``(values - add_offset) / scale_factor`` in float64, as readers undo it,
and converts the result with tarnwell's kernel under a rounding mode and an out-of-range
policy; NaN becomes the fill value. A value the policy cannot pack is refused with its
index, and so is any non-NaN value that would land on the fill value, since a reader
would take it for missing. unpack computes ``packed * scale_factor + add_offset`` and
turns the fill value back into NaN. choose_packing derives the parameters from the data,
and survey_packing says what pack would do without packing.
"""

from tarnwell.packing._choose import Packing, choose_packing
from tarnwell.packing._pack import pack, unpack
from tarnwell.packing._survey import PackingSurvey, survey_packing

__all__ = ["Packing", "PackingSurvey", "choose_packing", "pack", "survey_packing", "unpack"]
