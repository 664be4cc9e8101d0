"""A day of air temperatures (one reading a minute, float64, NaN where the logger was down)
packed into int16 with a scale factor, an offset and a fill value chosen from the data,
written to netCDF and to zarr, and read back with plain xarray. Prints the largest
round-trip error next to the bound the packing promises. Then the same packing, taken
from this cold day, is applied to a hotter one: the survey counts the readings that
would not fit, and tarnwell refuses the first, where writing with the encoding alone
folds them silently."""

import pathlib
import tempfile
import warnings

import numpy as np
import xarray as xr

from tarnwell import xarray as packed_xarray
from tarnwell.packing import choose_packing, survey_packing


def day_of_readings(mean: float, seed: int) -> xr.Dataset:
    minute = np.arange(24 * 60)
    rng = np.random.default_rng(seed)
    temperature = mean + 6 * np.sin(2 * np.pi * (minute - 540) / 1440) + rng.normal(0, 0.3, minute.size)
    for start in rng.integers(0, minute.size - 60, 5):
        temperature[start:start + rng.integers(3, 60)] = np.nan  # logger outages
    return xr.Dataset({"temperature": ("minute", temperature, {"units": "degC"})}, coords={"minute": minute})


cold_day = day_of_readings(mean=-2.0, seed=3)
readings = cold_day.temperature.values
packing = choose_packing(readings, dtype="int16")
print(f"packing for the cold day: {packing.encoding}")
print(f"promised largest error: {packing.max_error:.3g} degC (half of the step {packing.scale_factor:.3g}, "
      f"plus float64 rounding)")

packed = packed_xarray.pack(cold_day, {"temperature": packing})
with tempfile.TemporaryDirectory() as directory:
    netcdf, store = pathlib.Path(directory) / "cold.nc", pathlib.Path(directory) / "cold.zarr"
    packed.to_netcdf(netcdf, engine="h5netcdf")
    packed.to_zarr(store, consolidated=False)
    for name, path, options in (("netCDF", netcdf, {"engine": "h5netcdf"}),
                                ("zarr", store, {"engine": "zarr", "consolidated": False})):
        with xr.open_dataset(path, **options) as stored:
            back = stored.temperature.values
            gaps_kept = np.array_equal(np.isnan(back), np.isnan(readings))
            error = np.nanmax(np.abs(back - readings))
            print(f"{name}: stored as {stored.temperature.encoding['dtype']}, read back as {back.dtype}; "
                  f"gaps kept: {gaps_kept}; largest error {error:.3g} <= {packing.max_error:.3g}: "
                  f"{error <= packing.max_error}")

# The next day is hotter, and its warmest readings lie past what the cold day's scale
# and offset can hold in int16.
hot_day = day_of_readings(mean=9.0, seed=4)
surveyed = survey_packing(hot_day.temperature.values, dtype=packing.dtype, scale_factor=packing.scale_factor,
                          add_offset=packing.add_offset, fill_value=packing.fill_value)
print(f"survey of the hot day with that packing: {surveyed.failed} of {surveyed.size} readings would not fit, "
      f"{surveyed.fill_collisions} would read back as missing")
try:
    packed_xarray.pack(hot_day, {"temperature": packing})
except ValueError as refused:
    print(f"tarnwell refuses the hot day: {refused}")

with tempfile.TemporaryDirectory() as directory:
    path = pathlib.Path(directory) / "hot.nc"
    hot_day.temperature.encoding.update(packing.encoding)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # NumPy's cast warns, but writes
        hot_day.to_netcdf(path, engine="h5netcdf")
    with xr.open_dataset(path, engine="h5netcdf") as stored:
        back = stored.temperature.values
        warmest = int(np.nanargmax(hot_day.temperature.values))
        print(f"written with the encoding alone, the warmest reading {hot_day.temperature.values[warmest]:.2f} degC "
              f"reads back as {back[warmest]:.2f} degC")
