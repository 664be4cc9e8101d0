"""The arguments of packing, read and checked: the packed and unpacked types, the
parameters and the fill value."""

import math
from typing import TYPE_CHECKING, Any, Optional, Union

import numpy as np

from tarnwell._dtype_names import kernel_dtype_name

if TYPE_CHECKING:
    from _tarnwell import OutOfRangeMode as OutOfRangeMode
    from _tarnwell import RoundingMode as RoundingMode
else:
    OutOfRangeMode = RoundingMode = str

Index = tuple[int, ...]


def integer_dtype(dtype: Any) -> np.dtype:
    name = kernel_dtype_name(dtype)
    try:
        resolved: np.dtype = np.dtype(name)
    except TypeError:
        raise TypeError(f"dtype must name an integer type, not {dtype!r}") from None
    if resolved.kind not in "iu" or not resolved.isnative:
        raise TypeError(f"dtype must be one of int8, int16, int32, int64, uint8, uint16, uint32 and uint64, "
                        f"not {dtype!r}")
    return resolved


def float_dtype(dtype: Any) -> np.dtype:
    resolved: np.dtype = np.dtype(kernel_dtype_name(dtype))
    if resolved.name not in ("float16", "float32", "float64"):
        raise TypeError(f"dtype must be one of float16, float32 and float64, not {dtype!r}")
    return resolved


def parameter(name: str, value: Any, *, nonzero: bool = False) -> float:
    if isinstance(value, (str, bytes, bool, np.bool_)):
        raise TypeError(f"{name} must be a real number, not {value!r}")
    try:
        number = float(value)
    except (TypeError, ValueError, OverflowError):
        raise TypeError(f"{name} must be a finite real number, not {value!r}") from None
    if not math.isfinite(number) or (nonzero and number == 0.0):
        condition = "finite and nonzero" if nonzero else "finite"
        raise ValueError(f"{name} must be {condition}, not {value!r}")
    return number


def fill_value_of(fill_value: Any, dtype: np.dtype) -> Optional[int]:
    """`fill_value` as an int of `dtype`'s range; an integral float such as -32767.0 (as
    netCDF attributes often carry it) is taken at its value."""
    if fill_value is None:
        return None
    if isinstance(fill_value, (bool, np.bool_)) or not isinstance(fill_value, (int, float, np.integer, np.floating)):
        raise TypeError(f"fill_value must be an integer, not {fill_value!r}")
    if isinstance(fill_value, (float, np.floating)) and not float(fill_value).is_integer():
        raise ValueError(f"fill_value {fill_value!r} is not an integer")
    value = int(fill_value)
    limits = np.iinfo(dtype)
    if not limits.min <= value <= limits.max:
        raise ValueError(f"fill_value {value} is outside the range [{limits.min}, {limits.max}] of {dtype.name}")
    return value


def as_python_scalar(value: Any) -> Union[int, float]:
    scalar: Union[int, float] = value.item() if isinstance(value, np.generic) else value
    return scalar


def contiguous_flat(values: Any) -> np.ndarray:
    array = np.asarray(values)
    if array.dtype.kind not in "iuf":
        raise TypeError(f"values must be an array of integers or floats, not of {array.dtype}")
    return np.ascontiguousarray(array).reshape(-1)
