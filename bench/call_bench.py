"""Per-call cost: the calls a chunked codec makes, through the kernel _tarnwell and
through the package tarnwell, each next to NumPy's nearest call on the same arrays. A sample is one batch of calls written out as a plain loop, as user
code would make them (keywords spelled at the call); the figure is the median over
interleaved samples in one process. The last rows time a call made while the caller
holds another floating-point environment, next to the same call in the default one.
Run with the module installed: python bench/call_bench.py; --module LABEL=PATH adds the
kernel's 1-element calls through another build of the module, in the same rounds as the
installed one (e.g. a build that differs in one change, to time that change alone)."""

import argparse
import ctypes
import importlib.util
import platform
import statistics
import time
import warnings

import numpy as np

import _tarnwell
import tarnwell

SAMPLES = 41
CALLS_PER_SAMPLE = 2000
# The map a codec passes with every chunk: NaN gaps stored as a sentinel integer.
NAN_TO_SENTINEL = {float("nan"): -32768}


def batch(call, calls):
    def run():
        for _ in range(calls):
            call()
    return run


def per_call_medians(batches, calls):
    samples = [[] for _ in batches]
    for run in batches:
        run()
    for _ in range(SAMPLES):
        for i, run in enumerate(batches):
            start = time.perf_counter()
            run()
            samples[i].append((time.perf_counter() - start) / calls)
    return [statistics.median(s) for s in samples]


def rows():
    a = np.array([3.7])
    out_u8 = np.zeros(1, np.uint8)
    out_i16 = np.zeros(1, np.int16)
    i32 = np.array([7], np.int32)
    out_i64 = np.zeros(1, np.int64)
    chunk = np.random.default_rng(1).normal(100, 60, 8192)
    chunk_out = np.zeros(8192, np.uint8)
    kernel = [
        ("_tarnwell.cast_array, 1 float64 -> uint8, clamp", "a.astype(np.uint8)", CALLS_PER_SAMPLE,
         lambda: _tarnwell.cast_array(a, target_dtype="uint8", rounding_mode="nearest-even", out_of_range_mode="clamp"),
         lambda: a.astype(np.uint8)),
        ("_tarnwell.cast_array_into, 1 float64 -> uint8", "np.copyto(unsafe)", CALLS_PER_SAMPLE,
         lambda: _tarnwell.cast_array_into(a, out_u8, rounding_mode="nearest-even", out_of_range_mode="clamp"),
         lambda: np.copyto(out_u8, a, casting="unsafe")),
        ("_tarnwell.cast_array_into, 1 float64 -> int16, NaN mapped", "np.copyto(unsafe)", CALLS_PER_SAMPLE,
         lambda: _tarnwell.cast_array_into(a, out_i16, rounding_mode="nearest-even", out_of_range_mode="clamp",
                                           scalar_map_entries=NAN_TO_SENTINEL),
         lambda: np.copyto(out_i16, a, casting="unsafe")),
        ("_tarnwell.cast_array_into, 1 int32 -> int64", "np.copyto(unsafe)", CALLS_PER_SAMPLE,
         lambda: _tarnwell.cast_array_into(i32, out_i64, rounding_mode="nearest-even", out_of_range_mode="wrap"),
         lambda: np.copyto(out_i64, i32, casting="unsafe")),
        ("_tarnwell.cast_array_into, 64 KiB f64 -> uint8", "np.copyto(unsafe)", CALLS_PER_SAMPLE // 10,
         lambda: _tarnwell.cast_array_into(chunk, chunk_out, rounding_mode="nearest-even", out_of_range_mode="clamp"),
         lambda: np.copyto(chunk_out, chunk, casting="unsafe")),
    ]
    # The package's calls, target_dtype spelled as a str, a NumPy type and a numpy.dtype.
    spellings = [('"uint8"', "uint8"), ("np.uint8", np.uint8), ('np.dtype("uint8")', np.dtype("uint8"))]
    package = [
        (f"tarnwell.cast_array, 1 f64 -> uint8, {label}", "a.astype(np.uint8)", CALLS_PER_SAMPLE,
         lambda spelling=spelling: tarnwell.cast_array(a, target_dtype=spelling, rounding_mode="nearest-even",
                                                       out_of_range_mode="clamp"),
         lambda: a.astype(np.uint8))
        for label, spelling in spellings
    ] + [
        ("tarnwell.cast_array_into, 1 float64 -> uint8", "np.copyto(unsafe)", CALLS_PER_SAMPLE,
         lambda: tarnwell.cast_array_into(a, out_u8, rounding_mode="nearest-even", out_of_range_mode="clamp"),
         lambda: np.copyto(out_u8, a, casting="unsafe")),
    ]
    return [(label, against, calls, batch(ours, calls), batch(theirs, calls))
            for label, against, calls, ours, theirs in kernel + package] + environment_rows(a, out_u8)


# The caller's floating-point environment, set through the C library as a program would:
# the control register's place in fenv_t, the rounding direction upward, and
# flush-to-zero with denormals-are-zero (x86-64) or its 64-bit Arm counterpart.
MACHINE = platform.machine().lower()
if platform.system() == "Linux" and MACHINE in ("x86_64", "amd64"):
    FENV_SIZE, CONTROL_OFFSET, UPWARD, FLUSH_TO_ZERO = 32, 28, 0x800, 0x8040
elif platform.system() == "Linux" and MACHINE in ("aarch64", "arm64"):
    FENV_SIZE, CONTROL_OFFSET, UPWARD, FLUSH_TO_ZERO = 8, 0, 0x400000, (1 << 24) | (1 << 19)
else:
    FENV_SIZE = None


def in_environment(change, call, calls):
    """A batch run with the environment changed by `change`, restored after the batch."""
    libm = ctypes.CDLL("libm.so.6")

    def run():
        default = ctypes.create_string_buffer(FENV_SIZE)
        libm.fegetenv(default)
        change(libm, default)
        try:
            for _ in range(calls):
                call()
        finally:
            libm.fesetenv(default)
    return run


def round_upward(libm, default):
    libm.fesetround(UPWARD)


def flush_to_zero(libm, default):
    raw = bytearray(default.raw)
    control = int.from_bytes(raw[CONTROL_OFFSET:CONTROL_OFFSET + 4], "little") | FLUSH_TO_ZERO
    raw[CONTROL_OFFSET:CONTROL_OFFSET + 4] = control.to_bytes(4, "little")
    libm.fesetenv(ctypes.create_string_buffer(bytes(raw), FENV_SIZE))


def environment_rows(a, out_u8):
    """1-element calls made in a changed environment next to the same call in the
    default one; the setting and restoring, once per batch, is timed with the batch."""
    if FENV_SIZE is None:
        return []

    def call():
        _tarnwell.cast_array_into(a, out_u8, rounding_mode="nearest-even", out_of_range_mode="clamp")
    unchanged = in_environment(lambda libm, default: None, call, CALLS_PER_SAMPLE)
    return [
        (f"_tarnwell.cast_array_into, 1 f64 -> uint8, {label}", "same, default env", CALLS_PER_SAMPLE,
         in_environment(change, call, CALLS_PER_SAMPLE), unchanged)
        for label, change in [("rounding upward", round_upward), ("FTZ + DAZ", flush_to_zero)]
    ]


def module_rows(specs, a, out_u8, out_i16):
    """The 1-element calls through each further build, next to the same calls through the
    installed module."""
    rows = []
    for spec in specs:
        label, _, path = spec.partition("=")
        module_spec = importlib.util.spec_from_file_location("_tarnwell", path)
        if not label or module_spec is None:
            raise SystemExit(f"--module wants LABEL=PATH of a built extension, got {spec!r}")
        other = importlib.util.module_from_spec(module_spec)
        module_spec.loader.exec_module(other)
        rows += [
            (f"{label}: cast_array, 1 f64 -> uint8, clamp", "same, installed", CALLS_PER_SAMPLE,
             batch(lambda other=other: other.cast_array(a, target_dtype="uint8", rounding_mode="nearest-even",
                                                        out_of_range_mode="clamp"), CALLS_PER_SAMPLE),
             batch(lambda: _tarnwell.cast_array(a, target_dtype="uint8", rounding_mode="nearest-even",
                                                out_of_range_mode="clamp"), CALLS_PER_SAMPLE)),
            (f"{label}: cast_array_into, 1 f64 -> uint8, clamp", "same, installed", CALLS_PER_SAMPLE,
             batch(lambda other=other: other.cast_array_into(a, out_u8, rounding_mode="nearest-even",
                                                             out_of_range_mode="clamp"), CALLS_PER_SAMPLE),
             batch(lambda: _tarnwell.cast_array_into(a, out_u8, rounding_mode="nearest-even",
                                                     out_of_range_mode="clamp"), CALLS_PER_SAMPLE)),
            (f"{label}: cast_array_into, 1 f64 -> int16, NaN mapped", "same, installed", CALLS_PER_SAMPLE,
             batch(lambda other=other: other.cast_array_into(a, out_i16, rounding_mode="nearest-even",
                                                             out_of_range_mode="clamp",
                                                             scalar_map_entries=NAN_TO_SENTINEL), CALLS_PER_SAMPLE),
             batch(lambda: _tarnwell.cast_array_into(a, out_i16, rounding_mode="nearest-even", out_of_range_mode="clamp",
                                                     scalar_map_entries=NAN_TO_SENTINEL), CALLS_PER_SAMPLE)),
        ]
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--module", action="append", default=[], metavar="LABEL=PATH",
                        help="another build of _tarnwell, timed against the installed one")
    args = parser.parse_args()
    print(f"{'call':60} {'against':20} {'tarnwell':>10} {'numpy':>10} {'ratio':>7}")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # NumPy warns about the unsafe casts it is asked for
        extra = module_rows(args.module, np.array([3.7]), np.zeros(1, np.uint8), np.zeros(1, np.int16))
        for label, against, calls, ours, theirs in rows() + extra:
            ours_s, theirs_s = per_call_medians([ours, theirs], calls)
            print(f"{label:60} {against:20} {ours_s * 1e9:8.0f}ns {theirs_s * 1e9:8.0f}ns {ours_s / theirs_s:6.2f}x")


if __name__ == "__main__":
    main()
