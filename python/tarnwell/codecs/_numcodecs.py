"""The tarnwell.cast codec for numcodecs (and so for zarr format 2 filters)."""

from collections.abc import Mapping
from typing import Any, Optional

import numpy as np
from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray, ensure_ndarray, ndarray_copy

from tarnwell.codecs._config import CODEC_NAME, CodecConfig


def _as_array_of(buf: Any, name: str) -> np.ndarray:
    """`buf` as an array: raw bytes (a buffer, or an array of one-byte elements) are read
    as elements of the type `name`; any other array stays as it is."""
    array = ensure_ndarray(buf)
    if array.dtype.name != name and (array.dtype.itemsize == 1 or array.dtype.kind == "V"):
        return ensure_contiguous_ndarray(array).view(name)
    return array


class Cast(Codec):
    """Filter that stores numbers as another element type, converted by tarnwell's kernel.

    Parameters
    ----------
    dtype : str, type or numpy.dtype
        The decoded element type, one of int8, int16, int32, int64, uint8, uint16,
        uint32, uint64, float16, float32 and float64 (any spelling numpy.dtype accepts).
    astype : str, type or numpy.dtype
        The encoded element type, one of the same eleven.
    rounding : str
        "nearest-even" (the default), "nearest-away", "towards-zero",
        "towards-positive" or "towards-negative"; used in both directions.
    out_of_range : {None, "clamp", "wrap"}
        What becomes of a value the other type cannot hold, in both directions: None
        raises ValueError naming the value and the bounds.
    scalar_map : dict, optional
        {"encode": pairs, "decode": pairs}: exact (source, target) values written before
        any rounding or range test, such as [["NaN", 255]] to encode and [[255, "NaN"]]
        to decode. A float JSON cannot write is the text "NaN", "Infinity" or
        "-Infinity".
    scale_factor, add_offset : float, optional
        With either, floats are packed into the integer `astype` as
        tarnwell.packing.pack does: ``(value - add_offset) / scale_factor`` in float64,
        converted with `rounding` and `out_of_range`; the encode map may then only map
        NaN, and its target is the fill value no other value may pack onto. Decoding
        computes ``packed * scale_factor + add_offset`` and writes the decode map's
        targets over it.

    The configuration is plain JSON and every parameter is checked when the codec is
    made; encoding and decoding raise the kernel's errors, for example "Value 300 out of
    range [0, 255]. Set out_of_range='clamp' or out_of_range='wrap' to handle this."
    """

    codec_id = CODEC_NAME

    def __init__(
        self,
        dtype: Any,
        astype: Any,
        rounding: str = "nearest-even",
        out_of_range: Optional[str] = None,
        scalar_map: Optional[Mapping[str, Any]] = None,
        scale_factor: Optional[float] = None,
        add_offset: Optional[float] = None,
    ) -> None:
        self._config = CodecConfig.create(dtype, astype, rounding, out_of_range, scalar_map, scale_factor, add_offset)

    def encode(self, buf: Any) -> np.ndarray:
        return self._config.encode(_as_array_of(buf, self._config.dtype))

    def decode(self, buf: Any, out: Any = None) -> Any:
        decoded = self._config.decode(_as_array_of(buf, self._config.astype))
        return decoded if out is None else ndarray_copy(decoded, out)

    def get_config(self) -> dict[str, Any]:
        return {"id": self.codec_id, **self._config.to_json()}

    def __repr__(self) -> str:
        parameters = ", ".join(f"{key}={value!r}" for key, value in self._config.to_json().items())
        return f"{type(self).__name__}({parameters})"
