"""Element types named the way the kernel takes them: by the name NumPy gives the type."""

from functools import lru_cache
from typing import Any

import numpy as np


def kernel_dtype_name(spelling: Any) -> Any:
    """The name NumPy gives the element type that `spelling` denotes ("u1", numpy.uint8
    and numpy.dtype("uint8") all give "uint8"). What NumPy cannot read, and a byte order
    other than the machine's (the kernel's arrays are always native), are passed on as
    written for the kernel to refuse with its own message."""
    try:
        hash(spelling)
    except TypeError:  # NumPy reads some unhashable spellings, such as lists of fields
        return _name_of(spelling)
    return _cached_name_of(spelling)


def _name_of(spelling: Any) -> Any:
    if spelling is None:  # numpy.dtype(None) means float64, but None names no type
        return spelling
    try:
        dtype = np.dtype(spelling)
    except (TypeError, ValueError):
        return spelling
    if not dtype.isnative:
        return spelling if isinstance(spelling, str) else str(dtype)
    return dtype.name


# NumPy computes a type's name in Python, which would double the cost of a small call;
# a codec names the same few types on every chunk.
_cached_name_of = lru_cache(maxsize=256, typed=True)(_name_of)
