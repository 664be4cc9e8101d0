"""Identifying an array's element type. A plain ndarray is identified from its
descriptor, every other array by the name its dtype attribute reports; the two roads
must agree wherever both can be taken, and a subclass must always be asked."""

import numpy as np
import pytest

from _tarnwell import cast_array, cast_array_into

MODES = dict(rounding_mode="nearest-even")


class Plain(np.ndarray):
    """A subclass that changes nothing: it takes the attribute road."""


def outcome(call):
    try:
        result = call()
    except Exception as error:  # the exact exception and message, but for the type's name
        return type(error), str(error).replace("'Plain' object", "'ndarray' object")
    return "ok", None if result is None else (result.dtype.str, result.tolist())


# Descriptors of every kind NumPy has, in both byte orders where they have one, and some
# that are NumPy's own classes with something added.
DESCRIPTORS = (
    [np.dtype(code) for code in np.typecodes["All"] if code not in "SUVMm"]
    + [np.dtype(code).newbyteorder() for code in np.typecodes["AllInteger"] + np.typecodes["AllFloat"]]
    + [np.dtype("S3"), np.dtype("U3"), np.dtype("V4"), np.dtype("datetime64[s]"), np.dtype("timedelta64[ms]"),
       np.dtype([("a", "i4")]), np.dtype("f8", metadata={"unit": "m"}), np.dtype("i2", metadata={}),
       np.dtype((np.int32, {"lo": (np.int16, 0), "hi": (np.int16, 2)}))]
)


@pytest.mark.parametrize("descriptor", DESCRIPTORS, ids=repr)
def test_descriptor_and_name_give_the_same_outcome(descriptor):
    data = np.zeros(4, dtype=descriptor)
    if descriptor.kind in "iuf":
        data[:] = np.arange(4).astype(descriptor)
    for target in ("uint8", "float32"):
        out = np.zeros(4, dtype=target)
        assert outcome(lambda: cast_array(data, target_dtype=target, **MODES)) == \
            outcome(lambda: cast_array(data.view(Plain), target_dtype=target, **MODES))
        assert outcome(lambda: cast_array_into(data, out, **MODES)) == \
            outcome(lambda: cast_array_into(data.view(Plain), out, **MODES))
        assert outcome(lambda: cast_array_into(out, data, **MODES)) == \
            outcome(lambda: cast_array_into(out, data.view(Plain), **MODES))


def reporting(dtype):
    """An ndarray subclass whose dtype property reports `dtype` whatever it holds."""
    class Reporting(np.ndarray):
        @property
        def dtype(self):
            return np.dtype(dtype)
    return Reporting


def test_subclass_is_identified_by_the_type_its_dtype_reports():
    holds_int16 = np.arange(3, dtype=np.int16)
    # A name outside the eleven fails identification, though the elements are int16.
    for call in (lambda a: cast_array(a, target_dtype="int16", **MODES),
                 lambda a: cast_array_into(a, np.zeros(3, np.int16), **MODES),
                 lambda a: cast_array_into(np.zeros(3, np.int16), a, **MODES)):
        with pytest.raises(TypeError) as raised:
            call(holds_int16.view(reporting(np.bool_)))
        assert str(raised.value) == "Unsupported numpy dtype: bool"
    # A supported name is taken as the source type: the float64 cast is then refused by
    # the typed view, which compares the real elements.
    with pytest.raises(TypeError) as raised:
        cast_array(holds_int16.view(reporting(np.float64)), target_dtype="int8", **MODES)
    assert str(raised.value).endswith("object cannot be converted to 'native-byte-order ndarray'")
    # A report that agrees with the elements converts as usual.
    result = cast_array(holds_int16.view(reporting(np.int16)), target_dtype="uint8", **MODES)
    assert result.tolist() == [0, 1, 2] and result.dtype == np.uint8


def test_subclass_dtype_lookups_run_once_per_array_and_in_order():
    seen = []

    class Watched(np.ndarray):
        @property
        def dtype(self):
            seen.append(self.tag)
            return super().dtype

    arr, out = np.arange(3, dtype=np.int8).view(Watched), np.zeros(3, np.int16).view(Watched)
    arr.tag, out.tag = "arr", "out"
    cast_array_into(arr, out, **MODES)
    assert seen == ["arr", "out"] and out.tolist() == [0, 1, 2]
