"""A zarr store of relative-humidity readings (percent, float64) from a row of stations,
with NaN gaps where a logger was down, kept on disk as uint8 with 255 as the NaN sentinel
by the tarnwell.cast codec, then opened again and read back. Prints what the store
holds, its size next to the float64 original, and how close the values come back."""

import json
import pathlib
import tempfile

import numpy as np
import zarr

from tarnwell.codecs import ZarrCast

STATIONS, MINUTES = 24, 7 * 24 * 60  # one week, one reading a minute
SENTINEL = 255

rng = np.random.default_rng(11)
minute = np.arange(MINUTES)
daily_cycle = 15 * np.sin(2 * np.pi * minute / 1440)
readings = 60 + rng.normal(0, 10, (STATIONS, 1)) + daily_cycle + rng.normal(0, 3, (STATIONS, MINUTES))
for station, start in zip(rng.integers(0, STATIONS, 40), rng.integers(0, MINUTES - 300, 40)):
    readings[station, start:start + rng.integers(5, 300)] = np.nan  # logger outages

# Whole percent is the sensors' resolution: round to nearest, keep the physically
# impossible readings past the range at its ends, and map NaN to the sentinel and back.
codec = ZarrCast(dtype="float64", astype="uint8", rounding="nearest-even", out_of_range="clamp",
                 scalar_map={"encode": [["NaN", SENTINEL]], "decode": [[SENTINEL, "NaN"]]})

with tempfile.TemporaryDirectory() as directory:
    store = pathlib.Path(directory) / "humidity.zarr"
    array = zarr.create_array(store, shape=readings.shape, chunks=(8, 1440), dtype="float64",
                              fill_value=np.nan, filters=[codec])
    array[:] = readings

    metadata = json.loads((store / "zarr.json").read_text())
    print("codec metadata:", json.dumps(metadata["codecs"][0]))
    on_disk = sum(path.stat().st_size for path in store.rglob("*") if path.is_file())
    print(f"{readings.size:,} readings, {np.count_nonzero(np.isnan(readings)):,} in gaps: "
          f"{readings.nbytes / 1e6:.1f} MB as float64, {on_disk / 1e6:.2f} MB in the store")

    restored = zarr.open_array(store, mode="r")[:]
    gaps = np.isnan(readings)
    print(f"read back as {restored.dtype}: gaps exactly where they were: "
          f"{np.array_equal(np.isnan(restored), gaps)}, "
          f"largest difference elsewhere: {np.max(np.abs(restored[~gaps] - readings[~gaps])):.3f} percent")
    # The same chunk as NumPy's nearest equivalent would store it.
    expected = np.where(gaps, SENTINEL, np.clip(np.rint(np.nan_to_num(readings)), 0, 255)).astype(np.uint8)
    print("stored bytes equal NumPy's where/clip/rint equivalent:",
          np.array_equal(codec.config.encode(readings), expected))
