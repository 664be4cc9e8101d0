"""Python code that runs inside a call. Reading the scalar map calls back into Python
(__index__, __float__, __len__, __repr__, the Mapping test), and that code may change
the arrays of the call or ask the program to stop. A changed array is converted as it
is afterwards or refused with the usual error, never read or written as it was; an
interrupt, an exit or exhausted memory reaches the caller unchanged."""

import collections.abc
import warnings

import numpy as np
import pytest

from _tarnwell import cast_array, cast_array_into

MODES = dict(rounding_mode="nearest-even")

# One pair of each family.
FAMILIES = [("int16", "uint8"), ("float64", "uint8"), ("int32", "float32"), ("float64", "float32")]


class Changing:
    """A map key whose reading runs `change` and then gives 1."""

    def __init__(self, change):
        self.change = change

    def __index__(self):
        self.change()
        return 1

    def __float__(self):
        return float(self.__index__())


def resize_and_refill(array, shape):
    """Resizes in place (the old buffer is freed) and gives the elements values that the
    old buffer did not hold, the last one mapped."""
    array.resize(shape, refcheck=False)
    array[...] = 3
    if array.size:
        array.flat[-1] = 1


def converted(arr, target):
    """What the call gives for arr's elements as they are, with the map {1: 5}."""
    return cast_array(arr.copy(), target_dtype=target, scalar_map_entries={1: 5}, **MODES).tolist()


@pytest.mark.parametrize("source, target", FAMILIES)
@pytest.mark.parametrize("shape", [(100_000,), (3,), (3, 3), (0,)], ids=["grow", "shrink", "reshape", "empty"])
def test_cast_array_converts_the_input_as_the_map_left_it(source, target, shape):
    arr = np.arange(8, dtype=source)
    key = Changing(lambda: resize_and_refill(arr, shape))
    result = cast_array(arr, target_dtype=target, scalar_map_entries={key: 5}, **MODES)
    assert result.shape == shape and result.tolist() == converted(arr, target)


@pytest.mark.parametrize("source, target", FAMILIES)
@pytest.mark.parametrize("resized", ["arr", "out"])
@pytest.mark.parametrize("shape", [(100_000,), (3,)], ids=["grow", "shrink"])
def test_cast_array_into_refuses_arrays_the_map_resized(source, target, resized, shape):
    arr, out = np.arange(8, dtype=source), np.full(8, 7, dtype=target)
    changed = arr if resized == "arr" else out
    key = Changing(lambda: resize_and_refill(changed, shape))
    with pytest.raises(ValueError) as raised:
        cast_array_into(arr, out, scalar_map_entries=[(key, 5)], **MODES)
    assert str(raised.value) == f"Shape mismatch: input shape {list(arr.shape)} != output shape {list(out.shape)}"
    untouched = [3] * (out.size - 1) + [1] if resized == "out" else [7] * 8
    assert out.tolist() == untouched  # nothing was written


@pytest.mark.parametrize("source, target", FAMILIES)
def test_resizing_both_arrays_alike_converts_the_new_arrays(source, target):
    arr, out = np.arange(8, dtype=source), np.full(8, 7, dtype=target)

    def grow_both():
        arr.resize((5, 40_000), refcheck=False)
        out.resize((5, 40_000), refcheck=False)
        arr[-1, -1] = 1

    cast_array_into(arr, out, scalar_map_entries={Changing(grow_both): 5}, **MODES)
    assert out.tolist() == converted(arr, target)


def retype(arr):
    arr.dtype = np.uint8  # twice as many one-byte elements over the same memory


def transpose_in_place(arr):
    arr.shape = arr.shape[::-1]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # NumPy 2.4 deprecates setting strides
        arr.strides = arr.strides[::-1]


@pytest.mark.parametrize("change, error, message", [
    (retype, TypeError, "'ndarray' object cannot be converted to 'native-byte-order ndarray'"),
    (transpose_in_place, ValueError, "Input array must be row-major (C-contiguous)"),
])
@pytest.mark.parametrize("function", ["cast_array", "cast_array_into"])
def test_map_that_retypes_or_transposes_the_input_is_refused(change, error, message, function):
    arr = np.arange(8, dtype=np.int16).reshape(2, 4)
    out = np.full((2, 4), 7, np.uint8)
    scalar_map = {Changing(lambda: change(arr)): 5}
    with pytest.raises(error) as raised:
        if function == "cast_array":
            cast_array(arr, target_dtype="uint8", scalar_map_entries=scalar_map, **MODES)
        else:
            cast_array_into(arr, out, scalar_map_entries=scalar_map, **MODES)
    assert str(raised.value) == message
    assert (out == 7).all()


# Exceptions that must stop the call unchanged, from every step of reading the map.

STOPPING = [KeyboardInterrupt, SystemExit, GeneratorExit, MemoryError]


class Raising:
    def __init__(self, error):
        self.error = error

    def raise_it(self, *args):
        raise self.error


def number(error):
    return type("Number", (Raising,), {"__index__": Raising.raise_it, "__float__": Raising.raise_it})(error)


def rejected_with_repr(error):
    """A key that its type rejects and that cannot be shown by repr; str raises `error`."""
    return type("Unshown", (Raising,), {"__index__": lambda self: "no", "__float__": lambda self: "no",
                                        "__repr__": lambda self: 1 / 0, "__str__": Raising.raise_it})(error)


class LyingLength(Raising):
    def __len__(self):
        self.raise_it()

    def __getitem__(self, i):
        return 1


class FailingMapping(Raising, collections.abc.Mapping):
    def __getitem__(self, key):
        raise KeyError(key)

    def __iter__(self):
        return iter(())

    def __len__(self):
        self.raise_it()


class FailingIterable(Raising):
    def __iter__(self):
        self.raise_it()


class Disguised(Raising, list):
    """Its __class__ raises, so the Mapping test cannot answer."""

    @property
    def __class__(self):
        self.raise_it()


# (where, source, target, scalar map raising the given exception)
PLACES = [
    ("key __index__", "int16", "uint8", lambda e: {number(e): 1}),
    ("key __float__", "float64", "uint8", lambda e: [(number(e), 1)]),
    ("target __index__", "int16", "uint8", lambda e: {1: number(e)}),
    ("target __float__", "int32", "float32", lambda e: [(1, number(e))]),
    ("entry __len__", "int16", "uint8", lambda e: [LyingLength(e)]),
    ("mapping __len__", "int16", "uint8", FailingMapping),
    ("__iter__", "int16", "uint8", FailingIterable),
    ("Mapping test", "float64", "float32", Disguised),
    ("str of a rejected key", "int16", "uint8", lambda e: {rejected_with_repr(e): 1}),
]


@pytest.mark.parametrize("where, source, target, make_map", PLACES, ids=[place[0] for place in PLACES])
@pytest.mark.parametrize("error_type", STOPPING)
@pytest.mark.parametrize("function", ["cast_array", "cast_array_into"])
def test_stopping_exceptions_propagate_unchanged(where, source, target, make_map, error_type, function, monkeypatch):
    monkeypatch.setattr("sys.unraisablehook", lambda report: pytest.fail(f"sent to the unraisable hook: {report}"))
    error = error_type("stop")
    arr, out = np.arange(4, dtype=source), np.full(4, 7, dtype=target)
    with pytest.raises(error_type) as raised:
        if function == "cast_array":
            cast_array(arr, target_dtype=target, scalar_map_entries=make_map(error), **MODES)
        else:
            cast_array_into(arr, out, scalar_map_entries=make_map(error), **MODES)
    assert raised.value is error
    assert out.tolist() == [7, 7, 7, 7]
