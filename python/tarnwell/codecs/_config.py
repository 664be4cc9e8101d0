"""The configuration of the tarnwell.cast codec, shared by its numcodecs and zarr forms:
checked once by the kernel itself, held in its JSON form, and applied in both directions."""

import math
import numbers
from collections.abc import Iterable, Mapping
from dataclasses import dataclass, field
from typing import Any, Optional, Union

import numpy as np

import tarnwell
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


@dataclass(frozen=True)
class CodecConfig:
    """What the codec converts: `dtype` is the decoded type, `astype` the encoded type
    (numcodecs' convention); `rounding` and `out_of_range` apply in both directions, each
    with its own scalar map."""

    dtype: str
    astype: str
    rounding: str
    out_of_range: Optional[str]
    encode_map: JsonPairs
    decode_map: JsonPairs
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
    ) -> "CodecConfig":
        """Reads the codec's parameters; the kernel checks them as it would on data, with
        its own messages, in both directions."""
        encode_map, decode_map = _scalar_map_to_json(scalar_map)
        config = cls(kernel_dtype_name(dtype), kernel_dtype_name(astype), rounding, out_of_range, encode_map,
                     decode_map)
        config.encode(np.empty(0, dtype=config.dtype))
        config.decode(np.empty(0, dtype=config.astype))
        return config

    def __post_init__(self) -> None:
        for name, pairs in (("_encode_entries", self.encode_map), ("_decode_entries", self.decode_map)):
            object.__setattr__(self, name, [(_scalar_from_json(s), _scalar_from_json(t)) for s, t in pairs])

    def to_json(self) -> dict[str, Any]:
        """The configuration as plain JSON values (no NaN or infinity literals)."""
        return {
            "dtype": self.dtype,
            "astype": self.astype,
            "rounding": self.rounding,
            "out_of_range": self.out_of_range,
            "scalar_map": {
                "encode": [list(pair) for pair in self.encode_map],
                "decode": [list(pair) for pair in self.decode_map],
            },
        }

    def encode(self, decoded: np.ndarray) -> np.ndarray:
        """`decoded`, an array of `dtype`, converted to `astype` in the same shape and
        memory order."""
        return self._convert(decoded, self.dtype, self.astype, self._encode_entries)

    def decode(self, encoded: np.ndarray) -> np.ndarray:
        """`encoded`, an array of `astype`, converted to `dtype` in the same shape and
        memory order."""
        return self._convert(encoded, self.astype, self.dtype, self._decode_entries)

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
