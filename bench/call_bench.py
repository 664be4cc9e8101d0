"""Per-call cost: the calls a chunked codec makes, through the kernel _tarnwell and
through the package tarnwell, each next to NumPy's nearest call on the same arrays. A sample is one batch of calls written out as a plain loop, as user
code would make them; the figure is the median over interleaved samples in one process.
Run with the module installed: python bench/call_bench.py"""

import statistics
import time
import warnings

import numpy as np

import _tarnwell
import tarnwell

SAMPLES = 41
CALLS_PER_SAMPLE = 2000


def batch(call, calls):
    def run():
        for _ in range(calls):
            call()
    return run


def per_call_medians(runs, calls):
    batches = [batch(run, calls) for run in runs]
    samples = [[] for _ in runs]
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
    i32 = np.array([7], np.int32)
    out_i64 = np.zeros(1, np.int64)
    chunk = np.random.default_rng(1).normal(100, 60, 8192)
    chunk_out = np.zeros(8192, np.uint8)
    clamp = dict(rounding_mode="nearest-even", out_of_range_mode="clamp")
    wrap = dict(rounding_mode="nearest-even", out_of_range_mode="wrap")
    kernel = [
        ("_tarnwell.cast_array, 1 float64 -> uint8, clamp", "a.astype(np.uint8)", CALLS_PER_SAMPLE,
         lambda: _tarnwell.cast_array(a, target_dtype="uint8", **clamp), lambda: a.astype(np.uint8)),
        ("_tarnwell.cast_array_into, 1 float64 -> uint8", "np.copyto(unsafe)", CALLS_PER_SAMPLE,
         lambda: _tarnwell.cast_array_into(a, out_u8, **clamp),
         lambda: np.copyto(out_u8, a, casting="unsafe")),
        ("_tarnwell.cast_array_into, 1 int32 -> int64", "np.copyto(unsafe)", CALLS_PER_SAMPLE,
         lambda: _tarnwell.cast_array_into(i32, out_i64, **wrap),
         lambda: np.copyto(out_i64, i32, casting="unsafe")),
        ("_tarnwell.cast_array_into, 64 KiB f64 -> uint8", "np.copyto(unsafe)", CALLS_PER_SAMPLE // 10,
         lambda: _tarnwell.cast_array_into(chunk, chunk_out, **clamp),
         lambda: np.copyto(chunk_out, chunk, casting="unsafe")),
    ]
    # The package's calls, target_dtype spelled as a str, a NumPy type and a numpy.dtype.
    spellings = [('"uint8"', "uint8"), ("np.uint8", np.uint8), ('np.dtype("uint8")', np.dtype("uint8"))]
    package = [
        (f"tarnwell.cast_array, 1 f64 -> uint8, {label}", "a.astype(np.uint8)", CALLS_PER_SAMPLE,
         lambda spelling=spelling: tarnwell.cast_array(a, target_dtype=spelling, **clamp),
         lambda: a.astype(np.uint8))
        for label, spelling in spellings
    ] + [
        ("tarnwell.cast_array_into, 1 float64 -> uint8", "np.copyto(unsafe)", CALLS_PER_SAMPLE,
         lambda: tarnwell.cast_array_into(a, out_u8, **clamp),
         lambda: np.copyto(out_u8, a, casting="unsafe")),
    ]
    return kernel + package


def main():
    print(f"{'call':52} {'against':20} {'tarnwell':>10} {'numpy':>10} {'ratio':>7}")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # NumPy warns about the unsafe casts it is asked for
        for label, against, calls, ours, theirs in rows():
            ours_s, theirs_s = per_call_medians([ours, theirs], calls)
            print(f"{label:52} {against:20} {ours_s * 1e9:8.0f}ns {theirs_s * 1e9:8.0f}ns {ours_s / theirs_s:6.2f}x")


if __name__ == "__main__":
    main()
