"""The tarnwell package around the kernel: its functions give the kernel's results and
errors, and target_dtype takes any NumPy spelling of the eleven types."""

import importlib.metadata
import inspect
import pathlib
import pickle
import re
import sys

import numpy as np
import pytest

import _tarnwell
import tarnwell
from reference import ALL_TYPES, MODES

NON_NATIVE = ">" if sys.byteorder == "little" else "<"

# A NaN, halfway points, a value beyond every narrow type and a negative one.
SOURCE = np.array([np.nan, -1.5, 0.5, 2.5, 1e10, 65504.0, -7.25])
POLICY = dict(rounding_mode="nearest-even", out_of_range_mode="clamp", scalar_map_entries={float("nan"): 7})


@pytest.mark.parametrize("spelling, name", [
    ("uint8", "uint8"), ("u1", "uint8"), (np.uint8, "uint8"), (np.dtype("uint8"), "uint8"),
    ("i1", "int8"), ("int16", "int16"), ("=i2", "int16"), (np.intc, "int32"), ("i4", "int32"),
    (np.int64, "int64"), (int, "int64"), ("u2", "uint16"), (np.uint32, "uint32"), ("Q", "uint64"),
    ("e", "float16"), (np.float16, "float16"), ("f4", "float32"), (np.dtype(np.float32), "float32"),
    (float, "float64"), ("float", "float64"), ("d", "float64"), (np.dtype("f8").newbyteorder("="), "float64"),
])
def test_target_dtype_spellings_give_the_kernels_result(spelling, name):
    expected = _tarnwell.cast_array(SOURCE, target_dtype=name, **POLICY)
    result = tarnwell.cast_array(SOURCE, target_dtype=spelling, **POLICY)
    assert result.dtype == np.dtype(name)
    assert result.tobytes() == expected.tobytes()


@pytest.mark.parametrize("spelling, message", [
    ("bool", "Unsupported target dtype: bool"),
    (np.bool_, "Unsupported target dtype: bool"),
    (np.complex128, "Unsupported target dtype: complex128"),
    (np.longdouble, f"Unsupported target dtype: {np.dtype(np.longdouble).name}"),
    ("float7", "Unsupported target dtype: float7"),
    ("", "Unsupported target dtype: "),
    ([("reading", "f8")], "Unsupported target dtype: void64"),  # unhashable, and no number type
    # The result is always in the machine's byte order, so the other order is refused.
    (NON_NATIVE + "f8", f"Unsupported target dtype: {NON_NATIVE}f8"),
    (np.dtype(NON_NATIVE + "i4"), f"Unsupported target dtype: {NON_NATIVE}i4"),
    # numpy.dtype(None) is float64, but None names no type: the kernel's own refusal.
    (None, "argument 'target_dtype': 'NoneType' object cannot be converted to 'str'"),
    (3.5, "argument 'target_dtype': 'float' object cannot be converted to 'str'"),
])
def test_target_dtype_that_names_none_of_the_types_is_refused_with_the_kernels_text(spelling, message):
    with pytest.raises(TypeError) as refused:
        tarnwell.cast_array(SOURCE, target_dtype=spelling, **POLICY)
    assert str(refused.value) == message


class FailingSpelling:
    """An object NumPy reads a type from through its dtype attribute, which fails."""

    @property
    def dtype(self):
        raise RuntimeError("no type today")


def test_target_dtype_whose_reading_fails_otherwise_passes_the_error_on():
    # CPython's NumPy lets the attribute's error through; PyPy's reports a TypeError, which
    # makes the spelling one NumPy cannot read, for the kernel to refuse.
    with pytest.raises(Exception) as numpy_error:
        np.dtype(FailingSpelling())
    if isinstance(numpy_error.value, (TypeError, ValueError)):
        expected = TypeError, "argument 'target_dtype': 'FailingSpelling' object cannot be converted to 'str'"
    else:
        expected = type(numpy_error.value), str(numpy_error.value)
    with pytest.raises(Exception) as refused:
        tarnwell.cast_array(SOURCE, target_dtype=FailingSpelling(), **POLICY)
    assert (type(refused.value), str(refused.value)) == expected


def outcome(function, *args, **kwargs):
    try:
        result = function(*args, **kwargs)
    except Exception as error:  # the outcome compared is the exception's type and text
        return type(error), str(error)
    return "returned", None if result is None else (result.dtype, result.tobytes())


ARR = np.array([1.5, 300.0, np.nan])
OUT = np.zeros(3, dtype=np.uint8)


@pytest.mark.parametrize("name, args, kwargs", [
    ("cast_array", (), {}),
    ("cast_array", (ARR,), {}),
    ("cast_array", (ARR, "uint8", "nearest-even"), {}),
    ("cast_array", (ARR,), dict(arr=ARR, target_dtype="uint8", rounding_mode="nearest-even")),
    ("cast_array", (ARR,), dict(target_dtype="uint8", rounding_mode="nearest-even", out_of_range="clamp")),
    ("cast_array", ([1.5],), dict(target_dtype="uint8", rounding_mode="nearest-even")),
    ("cast_array", (ARR,), dict(target_dtype="uint8", rounding_mode="Nearest-Even")),
    ("cast_array", (ARR.astype(bool),), dict(target_dtype="bool", rounding_mode="nearest-even")),
    ("cast_array", (ARR[:2],), dict(target_dtype="uint8", rounding_mode="nearest-even")),
    ("cast_array", (ARR,), dict(target_dtype="uint8", rounding_mode="nearest-even", out_of_range_mode="clamp")),
    ("cast_array", (ARR,), dict(target_dtype="uint8", rounding_mode="nearest-even", scalar_map_entries=5)),
    ("cast_array", (ARR[::2],), dict(target_dtype="uint8", rounding_mode="nearest-even")),
    ("cast_array", (), dict(arr=ARR, target_dtype="int16", rounding_mode="towards-zero",
                            scalar_map_entries=[(float("nan"), -1)])),
    ("cast_array_into", (), {}),
    ("cast_array_into", (ARR, OUT), dict(rounding_mode="nearest-even")),
    ("cast_array_into", (ARR, OUT.reshape(1, 3)), dict(rounding_mode="nearest-even")),
    ("cast_array_into", (ARR, OUT), dict(rounding_mode="nearest-even", out_of_range_mode="wrap",
                                         scalar_map_entries={float("nan"): 255})),
])
def test_functions_report_what_the_kernel_reports(name, args, kwargs):
    # cast_array_into writes, so each side gets its own destination; both end alike.
    kernel_args, package_args = ([a.copy() if a is OUT else a for a in args] for _ in range(2))
    assert outcome(getattr(tarnwell, name), *package_args, **kwargs) == \
        outcome(getattr(_tarnwell, name), *kernel_args, **kwargs)
    assert [a.tobytes() for a in package_args if isinstance(a, np.ndarray)] == \
        [a.tobytes() for a in kernel_args if isinstance(a, np.ndarray)]


def test_package_surface():
    assert tarnwell.__version__ == importlib.metadata.version("tarnwell")
    assert sorted(tarnwell.__all__) == ["Failure", "InternalFailure", "Survey", "cast_array", "cast_array_into",
                                        "smallest_dtype", "survey"]
    assert tarnwell.InternalFailure is _tarnwell.InternalFailure
    assert tarnwell.InternalFailure.__bases__ == (BaseException,)
    for name in ("cast_array", "cast_array_into"):
        function = getattr(tarnwell, name)
        assert inspect.signature(function) == inspect.signature(getattr(_tarnwell, name))
        # Found by its module and name, as help() and pickle find it.
        assert (function.__module__, function.__name__) == ("tarnwell", name)
        assert pickle.loads(pickle.dumps(function)) is function
    assert inspect.signature(tarnwell.survey) == inspect.signature(_tarnwell._survey)


@pytest.mark.parametrize("documented", [tarnwell, tarnwell.cast_array, tarnwell.cast_array_into],
                         ids=["module", "cast_array", "cast_array_into"])
def test_docstring_lists_the_types_modes_and_policies(documented):
    text = inspect.getdoc(documented)
    missing = [word for word in (*ALL_TYPES, *MODES, "clamp", "wrap", "None") if word not in text]
    assert missing == []


def test_extension_needs_no_cxx_runtime_and_no_glibc_newer_than_manylinux_2_28():
    # The names of the library versions a module needs are strings in its dynamic section.
    # The leading NUL is matched rather than looked behind for: the sanitizer build's module
    # is some 250 MB, which a look-behind at every byte takes seconds to scan.
    image = pathlib.Path(_tarnwell.__file__).read_bytes()
    needed = re.findall(rb"\x00(GLIBC|GLIBCXX|CXXABI)_([0-9.]+)(?=\x00)", image)
    assert b"libstdc++.so" not in image
    assert sorted({family for family, _ in needed}) == [b"GLIBC"]
    assert max(tuple(int(part) for part in version.split(b".")) for _, version in needed) <= (2, 28)
