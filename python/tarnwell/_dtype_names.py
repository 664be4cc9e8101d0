"""Element types named the way the kernel takes them: by the name NumPy gives the type."""

from _tarnwell import _package_dtype_name as kernel_dtype_name

__all__ = ["kernel_dtype_name"]
