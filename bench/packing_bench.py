"""Packing 10^7 float64 readings into int16 with a scale factor and an offset, next to
numcodecs' FixedScaleOffset, which computes the same thing without any check, and a
memcpy of as many bytes as packing reads and writes. Each row gives the median, over
interleaved rounds in one process, of the ratio of tarnwell's time to the other's.
Run with the package and numcodecs installed: python bench/packing_bench.py"""

import statistics
import time
import warnings

import numpy as np
from numcodecs import FixedScaleOffset

from tarnwell.packing import choose_packing, pack, unpack

N = 10_000_000
ROUNDS = 15

rng = np.random.default_rng(5)
readings = 12 + 8 * np.sin(np.linspace(0, 40 * np.pi, N)) + rng.normal(0, 0.5, N)
gapped = readings.copy()
gapped[rng.random(N) < 0.01] = np.nan
packing = choose_packing(gapped, dtype="int16")
# FixedScaleOffset multiplies by its scale where the CF formula divides by scale_factor.
fixed = FixedScaleOffset(offset=packing.add_offset, scale=1 / packing.scale_factor, dtype="<f8", astype="<i2")
packed = packing.pack(gapped)
packed_plain = fixed.encode(readings)
copy_from = np.ones((readings.nbytes + packed.nbytes) // 2, dtype=np.uint8)
copy_to = np.empty_like(copy_from)


def quiet(run):
    def run_quietly():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # FixedScaleOffset casts NaN to int16
            run()
    return run_quietly


# (label, tarnwell's run, FixedScaleOffset's run)
CASES = [
    ("pack, no NaN", lambda: pack(readings, dtype="int16", scale_factor=packing.scale_factor,
                                  add_offset=packing.add_offset, fill_value=-32768),
     lambda: fixed.encode(readings)),
    ("pack, 1% NaN to the fill value", lambda: packing.pack(gapped), quiet(lambda: fixed.encode(gapped))),
    ("unpack, 1% fill value to NaN", lambda: packing.unpack(packed), lambda: fixed.decode(packed_plain)),
]


def ratios(ours, theirs, copy):
    """Per round, tarnwell's time over FixedScaleOffset's and over the memcpy's."""
    for run in (ours, theirs, copy):
        run()
    to_theirs, to_copy = [], []
    for _ in range(ROUNDS):
        times = []
        for run in (ours, theirs, copy):
            start = time.perf_counter()
            run()
            times.append(time.perf_counter() - start)
        to_theirs.append(times[0] / times[1])
        to_copy.append(times[0] / times[2])
    return statistics.median(to_theirs), statistics.median(to_copy)


print(f"{N:,} float64 into int16, {ROUNDS} interleaved rounds, medians of per-round ratios")
print(f"{'':34} {'tarnwell / FixedScaleOffset':>28} {'tarnwell / memcpy':>18}")
for label, ours, theirs in CASES:
    to_theirs, to_copy = ratios(ours, theirs, lambda: np.copyto(copy_to, copy_from))
    print(f"{label:34} {to_theirs:27.2f}x {to_copy:17.2f}x")
