"""Coverage-guided fuzzing of the module's argument surface with atheris.

Each input calls cast_array or cast_array_into with arbitrary positional and keyword
arguments drawn from a pool: arrays of every element type, byte order and odd layout,
valid and invalid mode and policy texts, maps of every form, and objects whose
__index__, __float__, __len__ and __iter__ misbehave. The call may only return, raise
TypeError or ValueError, or let through an exception one of the objects raised itself.
It must never write `arr`, and (on CPython) must leave the reference count of every
argument as it found it.

    python fuzz/arguments_fuzzer.py -max_total_time=60     # libFuzzer's options
    python fuzz/arguments_fuzzer.py crash-...              # replays a finding

Against the sanitizer build, with the sanitizer's runtime preloaded, libFuzzer receives no
coverage from the module (the preloaded runtime answers its registration calls), so
`make test` mutates inputs blindly over the same pool; the reference count and write
checks hold either way.
"""

import sys

import atheris
import numpy as np

import _tarnwell

DTYPES = ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64", "float16", "float32",
          "float64", ">i4", ">f8", "<u2", "bool", "complex64", "U3", "O", "V4"]
TEXTS = ["nearest-even", "towards-zero", "towards-positive", "towards-negative", "nearest-away", "clamp", "wrap",
         "int8", "uint64", "float16", "float64", "", "Clamp", "nearest_even", "\udcff", "float64\0"]
KEYWORDS = ["arr", "out", "target_dtype", "rounding_mode", "out_of_range_mode", "scalar_map_entries", "x"]

# Exceptions the pool's own objects raised during the current call.
raised = []


class Boom(Exception):
    pass


class Interrupt(BaseException):
    pass


def misbehaving(method, exception):
    # The exception is kept in `raised` only, never in a local: a local would close a
    # cycle (frame, exception, traceback, frame) that holds `self` until the collector
    # runs, which the reference count check would take for a leak.
    def fail(*args):
        raised.append(exception("from " + method))
        raise raised[-1]
    namespace = {method: fail}
    if method in ("__len__", "__iter__"):
        namespace["__getitem__"] = lambda self, i: 1
    return type("Misbehaving", (), namespace)()


class Text(str):
    pass


class Mapping(dict):
    def __len__(self):
        raised.append(Boom("from __len__"))
        raise raised[-1]


def array(fdp):
    dtype = np.dtype(DTYPES[fdp.ConsumeIntInRange(0, len(DTYPES) - 1)])
    shape = tuple(fdp.ConsumeIntInRange(0, 5) for _ in range(fdp.ConsumeIntInRange(0, 3)))
    size = int(np.prod(shape)) * dtype.itemsize
    data = fdp.ConsumeBytes(size).ljust(size, b"\0")
    arr = np.frombuffer(data, dtype=np.uint8).copy().view(dtype).reshape(shape) if dtype != object \
        else np.empty(shape, dtype=object)
    layout = fdp.ConsumeIntInRange(0, 4)
    if layout == 1 and arr.ndim:
        arr = arr[::2]
    elif layout == 2 and arr.ndim > 1:
        arr = arr.T
    elif layout == 3:
        arr.flags.writeable = False
    elif layout == 4:
        arr = np.asfortranarray(arr)
    return arr


def value(fdp, arrays):
    kind = fdp.ConsumeIntInRange(0, 13)
    if kind == 0:
        return None
    if kind == 1:
        return TEXTS[fdp.ConsumeIntInRange(0, len(TEXTS) - 1)]
    if kind == 2:
        return Text(TEXTS[fdp.ConsumeIntInRange(0, len(TEXTS) - 1)])
    if kind == 3:
        return fdp.ConsumeUnicodeNoSurrogates(8)
    if kind == 4:
        return fdp.ConsumeInt(9)
    if kind == 5:
        return fdp.ConsumeRegularFloat()
    if kind == 6:
        return arrays[fdp.ConsumeIntInRange(0, len(arrays) - 1)]
    if kind == 7:
        return {key(fdp, arrays): value(fdp, arrays) for _ in range(fdp.ConsumeIntInRange(0, 3))}
    if kind == 8:
        return [(value(fdp, arrays), value(fdp, arrays)) for _ in range(fdp.ConsumeIntInRange(0, 3))]
    if kind == 9:
        return Mapping({fdp.ConsumeInt(1): fdp.ConsumeInt(1)})
    if kind == 10:
        method = ["__index__", "__float__", "__len__", "__iter__"][fdp.ConsumeIntInRange(0, 3)]
        exception = [Boom, Interrupt, TypeError][fdp.ConsumeIntInRange(0, 2)]
        return misbehaving(method, exception)
    if kind == 11:
        return [misbehaving("__index__", Boom), 1] if fdp.ConsumeBool() else [(misbehaving("__float__", Interrupt), 1)]
    if kind == 12:
        return (fdp.ConsumeInt(2), fdp.ConsumeRegularFloat())
    return object()


def key(fdp, arrays):
    """A value usable as a dict key."""
    candidate = value(fdp, arrays)
    try:
        hash(candidate)
    except TypeError:
        return fdp.ConsumeInt(2)
    return candidate


def call(function, positional, keywords):
    """Calls the function, letting through only the exceptions it may raise."""
    raised.clear()
    try:
        function(*positional, **keywords)
    except (TypeError, ValueError):
        pass
    except BaseException as error:  # noqa: B036 - anything else must be an object's own
        if not any(error is own for own in raised):
            raise
    raised.clear()


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    arrays = [array(fdp), array(fdp)]
    function = _tarnwell.cast_array if fdp.ConsumeBool() else _tarnwell.cast_array_into
    positional = [arrays[0]] + [value(fdp, arrays) for _ in range(fdp.ConsumeIntInRange(0, 3))]
    if fdp.ConsumeBool() and len(positional) > 1:
        positional[1] = arrays[1]
    keywords = {KEYWORDS[fdp.ConsumeIntInRange(0, len(KEYWORDS) - 1)]: value(fdp, arrays)
                for _ in range(fdp.ConsumeIntInRange(0, 5))}
    if fdp.ConsumeBool():
        # A well-formed call in every other respect, so that policies and maps are read.
        function, positional = _tarnwell.cast_array, [arrays[0]]
        keywords = {"target_dtype": str(DTYPES[fdp.ConsumeIntInRange(0, 10)]),
                    "rounding_mode": TEXTS[fdp.ConsumeIntInRange(0, 4)],
                    "out_of_range_mode": value(fdp, arrays), "scalar_map_entries": value(fdp, arrays)}
    # Exact ints, floats, texts, None and the bools may be shared with the interpreter and
    # with atheris's comparison tracing, which hold and drop references meanwhile.
    arguments = [a for a in positional + list(keywords.values()) if type(a) not in (int, float, str, bool, type(None))]
    before = arrays[0].tobytes()
    call(function, positional, keywords)
    # The second call is counted: the first may fill a cache that holds a shared argument
    # (a small int, an interned text), which a leak would do on every call.
    counts = [sys.getrefcount(a) for a in arguments] if hasattr(sys, "getrefcount") else None
    call(function, positional, keywords)
    if counts is not None:
        after = [sys.getrefcount(a) for a in arguments]
        assert after == counts, f"reference counts changed: {counts} -> {after}"
    # Only cast_array_into given arr as out may write it.
    if function is _tarnwell.cast_array or not any(o is arrays[0] for o in positional[1:2] + [keywords.get("out")]):
        assert arrays[0].tobytes() == before, "arr was written"


def main():
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
