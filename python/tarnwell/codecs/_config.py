"""The configuration of the tarnwell.cast codec, shared by its numcodecs and zarr forms:
checked once by the kernel itself, held in its JSON form, and applied in both directions."""

import math
import numbers
from collections.abc import Iterable, Mapping
from dataclasses import dataclass, field
from typing import Any, Optional, Union

import numpy as np

import tarnwell
from tarnwell import packing
from tarnwell._dtype_names import kernel_dtype_name

CODEC_NAME = "tarnwell.cast"

JsonScalar = Union[int, float, str]
JsonPairs = tuple[tuple[JsonScalar, JsonScalar], ...]
Scalar = Union[int, float]

# Floats that JSON cannot write are written as these texts.
_FLOAT_TEXTS = {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf}


def _scalar_to_json(value: Any) -> JsonScalar:
    if isinstance(value, str):
        if value in _FLOAT_TEXTS:
            return value
        raise ValueError(f"scalar_map value {value!r}: the only texts are 'NaN', 'Infinity' and '-Infinity'")
    if isinstance(value, numbers.Integral):
        return int(value)
    if isinstance(value, numbers.Real):
        number = float(value)
        if math.isnan(number):
            return "NaN"
        if math.isinf(number):
            return "Infinity" if number > 0 else "-Infinity"
        return number
    raise TypeError(f"scalar_map value {value!r}: expected a number, 'NaN', 'Infinity' or '-Infinity'")


def _scalar_from_json(value: JsonScalar) -> Scalar:
    return _FLOAT_TEXTS[value] if isinstance(value, str) else value


def _pairs_to_json(entries: Any) -> JsonPairs:
    """The (source, target) pairs of one direction, from a mapping or an iterable of pairs."""
    if entries is None:
        return ()
    items = entries.items() if isinstance(entries, Mapping) else entries
    pairs = [tuple(item) if isinstance(item, Iterable) and not isinstance(item, str) else () for item in items]
    if any(len(pair) != 2 for pair in pairs):
        raise ValueError("Each scalar_map entry must be a (source, target) pair")
    return tuple((_scalar_to_json(source), _scalar_to_json(target)) for source, target in pairs)


def _scalar_map_to_json(scalar_map: Optional[Mapping[str, Any]]) -> tuple[JsonPairs, JsonPairs]:
    if scalar_map is None:
        return (), ()
    if not isinstance(scalar_map, Mapping) or not set(scalar_map) <= {"encode", "decode"}:
        raise ValueError(f"scalar_map must be a mapping with the keys 'encode' and 'decode', not {scalar_map!r}")
    return _pairs_to_json(scalar_map.get("encode")), _pairs_to_json(scalar_map.get("decode"))


def _in_memory_order(array: np.ndarray) -> str:
    """The order to flatten and restore `array` in without moving its elements."""
    return "F" if array.flags.f_contiguous and not array.flags.c_contiguous else "C"


def _packing_parameter(name: str, value: Any) -> Optional[float]:
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {value!r}")
    return float(value)


@dataclass(frozen=True)
class CodecConfig:
    """What the codec converts: `dtype` is the decoded type, `astype` the encoded type
    (numcodecs' convention); `rounding` and `out_of_range` apply in both directions, each
    with its own scalar map.

    With `scale_factor` or `add_offset`, floats are packed into an integer `astype` as
    tarnwell.packing.pack does, the NaN entry of the encode map giving the fill value,
    and unpacked with the decode map's entries written over the unpacked values."""

    dtype: str
    astype: str
    rounding: str
    out_of_range: Optional[str]
    encode_map: JsonPairs
    decode_map: JsonPairs
    scale_factor: Optional[float] = None
    add_offset: Optional[float] = None
    _encode_entries: list[tuple[Scalar, Scalar]] = field(init=False, repr=False, compare=False)
    _decode_entries: list[tuple[Scalar, Scalar]] = field(init=False, repr=False, compare=False)

    @classmethod
    def create(
        cls,
        dtype: Any,
        astype: Any,
        rounding: str = "nearest-even",
        out_of_range: Optional[str] = None,
        scalar_map: Optional[Mapping[str, Any]] = None,
        scale_factor: Any = None,
        add_offset: Any = None,
    ) -> "CodecConfig":
        """Reads the codec's parameters; the kernel checks them as it would on data, with
        its own messages, in both directions."""
        encode_map, decode_map = _scalar_map_to_json(scalar_map)
        config = cls(kernel_dtype_name(dtype), kernel_dtype_name(astype), rounding, out_of_range, encode_map,
                     decode_map, _packing_parameter("scale_factor", scale_factor),
                     _packing_parameter("add_offset", add_offset))
        if config.packs:
            config._check_packing()
        config.encode(np.empty(0, dtype=config.dtype))
        config.decode(np.empty(0, dtype=config.astype))
        return config

    def __post_init__(self) -> None:
        for name, pairs in (("_encode_entries", self.encode_map), ("_decode_entries", self.decode_map)):
            object.__setattr__(self, name, [(_scalar_from_json(s), _scalar_from_json(t)) for s, t in pairs])

    @property
    def packs(self) -> bool:
        """Whether values are packed with a scale factor and an offset."""
        return self.scale_factor is not None or self.add_offset is not None

    def _check_packing(self) -> None:
        if np.dtype(self.dtype).kind != "f" or np.dtype(self.astype).kind not in "iu":
            raise ValueError(f"scale_factor and add_offset pack floats into integers, not {self.dtype} into "
                             f"{self.astype}")
        if any(not (isinstance(source, float) and math.isnan(source)) for source, _ in self._encode_entries):
            raise ValueError("With scale_factor or add_offset, the encode scalar_map may only map NaN, to the "
                             "fill value")

    def to_json(self) -> dict[str, Any]:
        """The configuration as plain JSON values (no NaN or infinity literals)."""
        config: dict[str, Any] = {
            "dtype": self.dtype,
            "astype": self.astype,
            "rounding": self.rounding,
            "out_of_range": self.out_of_range,
            "scalar_map": {
                "encode": [list(pair) for pair in self.encode_map],
                "decode": [list(pair) for pair in self.decode_map],
            },
        }
        for key in ("scale_factor", "add_offset"):
            if getattr(self, key) is not None:
                config[key] = getattr(self, key)
        return config

    def encode(self, decoded: np.ndarray) -> np.ndarray:
        """`decoded`, an array of `dtype`, converted to `astype` in the same shape and
        memory order."""
        if self.packs:
            return self._in_memory_order(decoded, self.dtype, self._pack)
        return self._convert(decoded, self.dtype, self.astype, self._encode_entries)

    def decode(self, encoded: np.ndarray) -> np.ndarray:
        """`encoded`, an array of `astype`, converted to `dtype` in the same shape and
        memory order."""
        if self.packs:
            return self._in_memory_order(encoded, self.astype, self._unpack)
        return self._convert(encoded, self.astype, self.dtype, self._decode_entries)

    def _pack(self, flat: np.ndarray) -> np.ndarray:
        fill = self._encode_entries[0][1] if self._encode_entries else None
        return packing.pack(flat, dtype=self.astype, scale_factor=self._scale, add_offset=self._offset,
                            fill_value=fill, rounding_mode=self.rounding, out_of_range_mode=self.out_of_range)

    def _unpack(self, flat: np.ndarray) -> np.ndarray:
        unpacked = packing.unpack(flat, scale_factor=self._scale, add_offset=self._offset, dtype=self.dtype)
        # The first entry matching an element wins, so the entries are written last to first.
        for source, target in reversed(self._decode_entries):
            np.copyto(unpacked, target, where=flat == source)
        return unpacked

    @property
    def _scale(self) -> float:
        return 1.0 if self.scale_factor is None else self.scale_factor

    @property
    def _offset(self) -> float:
        return 0.0 if self.add_offset is None else self.add_offset

    @staticmethod
    def _in_memory_order(array: np.ndarray, source: str, convert: Any) -> np.ndarray:
        if array.dtype.name != source:
            raise TypeError(f"{CODEC_NAME} expects {source} data, not {array.dtype}")
        order = _in_memory_order(array)
        return convert(array.ravel(order=order)).reshape(array.shape, order=order)

    def _convert(self, array: np.ndarray, source: str, target: str, entries: list[tuple[Scalar, Scalar]]) -> np.ndarray:
        # Any of the eleven types would convert, so data of another type than the
        # configured one is refused here rather than silently taken.
        if array.dtype.name != source:
            raise TypeError(f"{CODEC_NAME} expects {source} data, not {array.dtype}")
        array = array.astype(array.dtype.newbyteorder("="), copy=False)
        # A C- or Fortran-ordered chunk is converted as the flat run of its memory, so
        # that its bytes keep their order; anything else is first copied in C order.
        order = _in_memory_order(array)
        converted = tarnwell.cast_array(array.ravel(order=order), target_dtype=target,
                                        rounding_mode=self.rounding, out_of_range_mode=self.out_of_range,
                                        scalar_map_entries=entries)
        return converted.reshape(array.shape, order=order)
