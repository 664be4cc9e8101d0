"""Before choosing how to store a column: a zarr store of NaN-gapped float64 readings, opened
with dask.array.from_zarr, is surveyed block by block on a local two-worker cluster under
three candidate policies (uint8 with a NaN sentinel and no out-of-range policy, the same
with clamp, and float16), and each survey is printed as a table. The survey writes
nothing; it shows what each policy would do to every element and where the first refusal
would be, in the whole store's coordinates."""

import logging
import math
import tempfile

import dask.array as da
import numpy as np
import zarr
from dask.distributed import Client, LocalCluster

import tarnwell
import tarnwell.dask

SHAPE, CHUNKS = (2_000, 3_000), (500, 750)
SENTINEL = 255


def write_store(path):
    """Hourly readings of 2000 stations: mostly 0-200 with a tenth of a degree, a gap in
    one station in fifty, and one faulty sensor reporting 1e4."""
    rng = np.random.default_rng(17)
    readings = np.round(rng.normal(90, 35, SHAPE).clip(0, 200), 1)
    readings[rng.random(SHAPE) < 0.02] = np.nan
    readings[1_234, 2_345] = 1e4
    store = zarr.open_array(path, mode="w", shape=SHAPE, chunks=CHUNKS, dtype="float64")
    store[...] = readings
    return readings


def main():
    with tempfile.TemporaryDirectory() as directory, \
            LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                         dashboard_address=None, silence_logs=logging.CRITICAL) as cluster, \
            Client(cluster):
        in_memory = write_store(directory)
        stored = da.from_zarr(directory)
        print(f"store: {stored.shape} float64 in {stored.numblocks[0] * stored.numblocks[1]} chunks, "
              f"surveyed on {len(cluster.workers)} workers\n")
        candidates = [
            ("uint8, NaN -> 255, out of range refused",
             dict(target_dtype="uint8", rounding_mode="nearest-even", scalar_map_entries={math.nan: SENTINEL})),
            ("uint8, NaN -> 255, clamped",
             dict(target_dtype="uint8", rounding_mode="nearest-even", out_of_range_mode="clamp",
                  scalar_map_entries={math.nan: SENTINEL})),
            ("float16", dict(target_dtype="float16", rounding_mode="nearest-even")),
        ]
        for title, policy in candidates:
            survey = tarnwell.dask.survey(stored, **policy)
            assert survey == tarnwell.survey(in_memory, **policy)
            print(f"-- {title}\n{survey}\n")
        print("narrowest type holding every reading (NaN mapped to 255):",
              tarnwell.smallest_dtype(in_memory, scalar_map_entries={math.nan: SENTINEL}))


if __name__ == "__main__":
    main()
