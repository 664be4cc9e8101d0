"""tarnwell on a Dask cluster: a chunked array of NaN-gapped float64 readings is converted
to uint8 with a NaN sentinel by map_blocks on a local distributed cluster whose worker
processes listen on 127.0.0.1 only, timed against the same conversion written with NumPy
(where, isnan, clip, rint, astype). A block that cannot be converted raises on the client
with the kernel's message."""

import logging
import math
import statistics
import time
import uuid

import dask.array as da
import numpy as np
from dask.distributed import Client, LocalCluster, wait

import tarnwell

N, CHUNK = 20_000_000, 1_000_000
SENTINEL = 255
UINT8_POLICY = dict(target_dtype="uint8", rounding_mode="nearest-even", out_of_range_mode="clamp",
                    scalar_map_entries={math.nan: SENTINEL})


def numpy_uint8(block):
    return np.where(np.isnan(block), SENTINEL, np.clip(np.rint(block), 0, 255)).astype(np.uint8)


def median_seconds(readings, label, function, repeats=3, **keywords):
    """Median wall time of converting every block on the workers, where the results stay.
    Each run has its own task names, so that none reuses the blocks of another."""
    times = []
    for run in range(repeats):
        converted = readings.map_blocks(function, dtype=np.uint8, name=f"{label}-{uuid.uuid4().hex}", **keywords)
        begin = time.perf_counter()
        result = converted.persist()
        wait(result)
        times.append(time.perf_counter() - begin)
        del result
    return statistics.median(times)


def main():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, worker_dashboard_address=None,
                      silence_logs=logging.CRITICAL) as cluster, Client(cluster) as client:
        workers = client.scheduler_info()["workers"]
        nannies = [worker["nanny"] for worker in workers.values()]
        print("scheduler", cluster.scheduler_address, "workers", sorted(workers), "nannies", sorted(nannies))
        addresses = [cluster.scheduler_address, *workers, *nannies]
        assert all(address.startswith("tcp://127.0.0.1:") for address in addresses), addresses

        rng = da.random.default_rng(3)
        readings = 55 + 30 * rng.standard_normal(N, chunks=CHUNK)
        readings = da.where(rng.random(N, chunks=CHUNK) < 0.01, np.nan, readings).persist()
        wait(readings)

        ours = readings.map_blocks(tarnwell.cast_array, dtype=np.uint8, **UINT8_POLICY)
        theirs = readings.map_blocks(numpy_uint8, dtype=np.uint8)
        same = bool((ours == theirs).all().compute())
        gaps_kept = bool(((ours == SENTINEL) == da.isnan(readings)).all().compute())
        print(f"{N:,} readings in {readings.numblocks[0]} blocks: same bytes as NumPy's equivalent: {same}, "
              f"gaps kept as {SENTINEL}: {gaps_kept}")

        # Interleaved, so that both see the same load on the machine.
        timings = {"tarnwell": [], "numpy": []}
        for _ in range(3):
            timings["tarnwell"].append(median_seconds(readings, "tarnwell", tarnwell.cast_array, **UINT8_POLICY))
            timings["numpy"].append(median_seconds(readings, "numpy", numpy_uint8))
        t_ours, t_theirs = (statistics.median(timings[name]) for name in ("tarnwell", "numpy"))
        print(f"  map_blocks over the cluster: tarnwell {t_ours * 1e3:6.1f} ms   numpy {t_theirs * 1e3:6.1f} ms   "
              f"({t_theirs / t_ours:.1f}x)")

        # With no policy and no scalar map, the one block holding 300 refuses.
        strict = da.from_array(np.array([12.5, 300.0, 99.5]), chunks=1)
        try:
            strict.map_blocks(tarnwell.cast_array, target_dtype="uint8", rounding_mode="nearest-even",
                              dtype=np.uint8).compute()
        except ValueError as error:
            print(f"a worker refused a block: ValueError: {error}")


if __name__ == "__main__":
    main()
