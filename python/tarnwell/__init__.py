"""Exact, policy-driven conversion of NumPy arrays between numeric element types.

Eleven element types take part, in all 121 ordered pairs: int8, int16, int32, int64,
uint8, uint16, uint32, uint64, float16, float32 and float64.

Every conversion follows an explicit policy:

rounding_mode
    "nearest-even", "nearest-away" (ties away from zero), "towards-zero",
    "towards-positive" or "towards-negative". Integer to integer is exact and ignores it.
out_of_range_mode
    None: a value the target cannot hold raises ValueError naming the value and the
    target's bounds. "clamp": integer targets saturate at their limits, float targets
    take the rounded value. "wrap": integer targets keep the value modulo 2 to the power
    of their width; float targets raise as with None. Integer to float never fails.
scalar_map_entries
    A dict, or an iterable of (source, target) pairs, of exact source values written as
    the given target values before any rounding or range test; the first match wins and
    any NaN matches a NaN source. {float("nan"): 255} keeps NaN as a uint8 sentinel.

cast_array returns a new array; cast_array_into writes into an array of the caller's.
survey counts what cast_array would do to each element (mapped, exact, rounded, clamped,
wrapped, kept as NaN, failed) and where it would first fail, writing nothing;
smallest_dtype finds from surveys the narrowest type that holds an array, and
tarnwell.dask.survey surveys a Dask array block by block.
tarnwell.codecs holds the codec built on them for numcodecs and zarr.

InternalFailure, derived directly from BaseException, reports a broken internal
precondition; ordinary arguments never raise it.
"""

from importlib.metadata import version as _distribution_version

import _tarnwell
from _tarnwell import InternalFailure
from tarnwell._survey import Failure, Survey, smallest_dtype, survey

__all__ = ["Failure", "InternalFailure", "Survey", "cast_array", "cast_array_into", "smallest_dtype", "survey"]
__version__ = _distribution_version("tarnwell")

# The functions are the extension's own entries, with the kernel's argument checks and
# messages; cast_array first reads target_dtype in any spelling numpy.dtype accepts.
cast_array = _tarnwell._package_cast_array
cast_array_into = _tarnwell._package_cast_array_into
