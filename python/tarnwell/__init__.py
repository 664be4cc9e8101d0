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

import inspect
from importlib.metadata import version as _distribution_version
from typing import Any

import _tarnwell
from _tarnwell import InternalFailure
from tarnwell._dtype_names import kernel_dtype_name
from tarnwell._survey import Failure, Survey, smallest_dtype, survey

__all__ = ["Failure", "InternalFailure", "Survey", "cast_array", "cast_array_into", "smallest_dtype", "survey"]
__version__ = _distribution_version("tarnwell")


# Both functions pass their arguments on untouched, so that every check, its order and
# its message are the kernel's; cast_array first spells target_dtype as NumPy names it.
def cast_array(*args: Any, **kwargs: Any) -> Any:
    """Convert `arr` to a new C-ordered array of `target_dtype` and the same shape.

    Parameters
    ----------
    arr : numpy.ndarray
        C-contiguous array in the machine's byte order, of one of the eleven types
        int8, int16, int32, int64, uint8, uint16, uint32, uint64, float16, float32 and
        float64. It is only read.
    target_dtype : str, type or numpy.dtype
        One of the eleven types, in any spelling `numpy.dtype` accepts: "uint8", "u1",
        numpy.uint8 or numpy.dtype("uint8").
    rounding_mode : str
        "nearest-even", "nearest-away", "towards-zero", "towards-positive" or
        "towards-negative".
    out_of_range_mode : {None, "clamp", "wrap"}
        What becomes of a value the target cannot hold: None raises ValueError.
    scalar_map_entries : dict or iterable of (source, target) pairs, optional
        Exact source values written as the given targets before any rounding or
        range test, for example {float("nan"): 255}.

    Returns
    -------
    numpy.ndarray
        The converted values.

    Raises
    ------
    ValueError
        A value the policy cannot convert ("Value {v} out of range [{lo}, {hi}]. Set
        out_of_range='clamp' or out_of_range='wrap' to handle this." or "Cannot cast
        {v} to integer type without scalar_map"), an unknown mode, or a layout it
        refuses.
    TypeError
        An argument of the wrong kind or an element type outside the eleven.
    """
    if "target_dtype" in kwargs:
        kwargs["target_dtype"] = kernel_dtype_name(kwargs["target_dtype"])
    return _tarnwell.cast_array(*args, **kwargs)


def cast_array_into(*args: Any, **kwargs: Any) -> None:
    """Convert `arr` into `out`, an array of the same shape, and return None.

    Parameters
    ----------
    arr : numpy.ndarray
        C-contiguous array in the machine's byte order, of one of the eleven types
        int8, int16, int32, int64, uint8, uint16, uint32, uint64, float16, float32 and
        float64. It is only read.
    out : numpy.ndarray
        Row-major, writeable array of one of the eleven types, in the machine's byte
        order; its type is the target type.
    rounding_mode : str
        "nearest-even", "nearest-away", "towards-zero", "towards-positive" or
        "towards-negative".
    out_of_range_mode : {None, "clamp", "wrap"}
        What becomes of a value the target cannot hold: None raises ValueError.
    scalar_map_entries : dict or iterable of (source, target) pairs, optional
        Exact source values written as the given targets before any rounding or
        range test, for example {float("nan"): 255}.

    Raises
    ------
    ValueError
        A value the policy cannot convert, an unknown mode, a shape mismatch or a
        layout it refuses. `out` is then left partly written.
    TypeError
        An argument of the wrong kind or an element type outside the eleven.
    """
    return _tarnwell.cast_array_into(*args, **kwargs)


cast_array.__signature__ = inspect.signature(_tarnwell.cast_array)  # type: ignore[attr-defined]
cast_array_into.__signature__ = inspect.signature(_tarnwell.cast_array_into)  # type: ignore[attr-defined]
