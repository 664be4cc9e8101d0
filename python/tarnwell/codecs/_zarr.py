"""The tarnwell.cast codec for zarr format 3, an array-to-array codec."""

from collections.abc import Mapping
from dataclasses import dataclass, replace
from typing import Any, Optional

import numpy as np
from zarr.abc.codec import ArrayArrayCodec
from zarr.dtype import parse_dtype

from tarnwell.codecs._config import CODEC_NAME, CodecConfig


@dataclass(frozen=True)
class ZarrCast(ArrayArrayCodec):
    """Array-to-array codec that stores numbers as another element type, converted by
    tarnwell's kernel. It takes the parameters of `tarnwell.codecs.Cast`, and its
    metadata is {"name": "tarnwell.cast", "configuration": {...}} with Cast's
    configuration less "id". Each chunk, and the array's fill value, change from `dtype`
    to `astype`."""

    is_fixed_size = True
    config: CodecConfig

    def __init__(
        self,
        *,
        dtype: Any,
        astype: Any,
        rounding: str = "nearest-even",
        out_of_range: Optional[str] = None,
        scalar_map: Optional[Mapping[str, Any]] = None,
        scale_factor: Optional[float] = None,
        add_offset: Optional[float] = None,
    ) -> None:
        object.__setattr__(self, "config", CodecConfig.create(dtype, astype, rounding, out_of_range, scalar_map, scale_factor, add_offset))

    @classmethod
    def from_dict(cls, data: Mapping[str, Any]) -> "ZarrCast":
        if data.get("name") != CODEC_NAME:
            raise ValueError(f"Expected the codec name {CODEC_NAME!r}, not {data.get('name')!r}")
        return cls(**data.get("configuration", {}))

    def to_dict(self) -> dict[str, Any]:
        return {"name": CODEC_NAME, "configuration": self.config.to_json()}

    def resolve_metadata(self, chunk_spec: Any) -> Any:
        # The fill value is encoded like the data, and a chunk of another type than
        # `dtype` is refused here, before any data is written.
        fill_value = np.array([chunk_spec.fill_value], dtype=chunk_spec.dtype.to_native_dtype())
        encoded_fill_value = self.config.encode(fill_value)[0]
        encoded_type = parse_dtype(np.dtype(self.config.astype), zarr_format=3)
        return replace(chunk_spec, dtype=encoded_type, fill_value=encoded_type.cast_scalar(encoded_fill_value))

    async def _encode_single(self, chunk_array: Any, chunk_spec: Any) -> Any:
        encoded = self.config.encode(chunk_array.as_numpy_array())
        return chunk_spec.prototype.nd_buffer.from_numpy_array(encoded)

    async def _decode_single(self, chunk_array: Any, chunk_spec: Any) -> Any:
        decoded = self.config.decode(chunk_array.as_numpy_array())
        return chunk_spec.prototype.nd_buffer.from_numpy_array(decoded)

    def compute_encoded_size(self, input_byte_length: int, chunk_spec: Any) -> int:
        elements = input_byte_length // np.dtype(self.config.dtype).itemsize
        return elements * np.dtype(self.config.astype).itemsize
