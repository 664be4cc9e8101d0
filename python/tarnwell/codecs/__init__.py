"""The tarnwell.cast codec: stores numbers as another element type through tarnwell's
kernel, with a rounding mode, an out-of-range policy and scalar maps for each direction.

Cast is the numcodecs codec (also a zarr format 2 filter); ZarrCast is the zarr format 3
array-to-array codec. Both are found by their name through the entry points of numcodecs
and zarr, and each is imported only when used, so numcodecs alone serves Cast.

The configuration, in plain JSON (for ZarrCast, the same less "id" under
"configuration")::

    {"id": "tarnwell.cast", "dtype": "float64", "astype": "uint8",
     "rounding": "nearest-even", "out_of_range": "clamp",
     "scalar_map": {"encode": [["NaN", 255]], "decode": [[255, "NaN"]]}}

With the optional keys "scale_factor" and "add_offset" the codec packs floats into an
integer type as tarnwell.packing.pack does, NaN becoming the encode map's target::

    {"id": "tarnwell.cast", "dtype": "float64", "astype": "int16",
     "rounding": "nearest-even", "out_of_range": null, "scale_factor": 0.01,
     "add_offset": 15.0, "scalar_map": {"encode": [["NaN", -32768]],
     "decode": [[-32768, "NaN"]]}}
"""

from typing import TYPE_CHECKING, Any

__all__ = ["Cast", "ZarrCast"]

if TYPE_CHECKING:
    from tarnwell.codecs._numcodecs import Cast
    from tarnwell.codecs._zarr import ZarrCast


def __getattr__(name: str) -> Any:
    if name == "Cast":
        from tarnwell.codecs._numcodecs import Cast

        return Cast
    if name == "ZarrCast":
        from tarnwell.codecs._zarr import ZarrCast

        return ZarrCast
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
