"""Packing xarray variables: what to_netcdf and to_zarr write is read back by plain xarray
in a fresh process within the promised bound, Dask-backed variables pack lazily, and a
refusal names the variable, the value and its index."""

import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from tarnwell.packing import choose_packing

pytestmark = pytest.mark.xarray


@pytest.fixture(scope="module")
def xr():
    import xarray

    return xarray


@pytest.fixture(scope="module")
def txr():
    from tarnwell import xarray

    return xarray


def _readings(xr):
    """A day of minute temperatures with gaps, and hourly wind speeds."""
    minutes = np.arange(1440)
    temperature = 12 + 8 * np.sin(2 * np.pi * (minutes - 540) / 1440) + np.random.default_rng(7).normal(0, 0.2, 1440)
    temperature[300:340] = np.nan
    temperature[1000] = np.nan
    wind = np.abs(np.random.default_rng(8).normal(4, 2, (24, 3)))
    wind[5, 1] = np.nan
    return xr.Dataset(
        {"temperature": ("time", temperature, {"units": "degC"}),
         "wind": (("hour", "station"), wind, {"units": "m s-1"}),
         "station_height": ("station", np.array([12.5, 40.0, 3.25]))},
        coords={"time": minutes, "station": [101, 102, 103]})


def _read_in_fresh_process(path, engine, tmp_path):
    """The variables as plain xarray decodes them, and as stored, read by a new interpreter."""
    decoded, stored = tmp_path / "decoded.nc.npz", tmp_path / "stored.npz"
    code = textwrap.dedent(f"""
        import numpy as np, xarray as xr
        with xr.open_dataset({str(path)!r}, engine={engine!r}) as ds:
            np.savez({str(decoded)!r}, **{{name: ds[name].values for name in ds.data_vars}})
        with xr.open_dataset({str(path)!r}, engine={engine!r}, mask_and_scale=False) as ds:
            np.savez({str(stored)!r}, **{{name: ds[name].values for name in ds.data_vars}})
    """)
    subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True)
    with np.load(decoded) as d, np.load(stored) as s:
        return dict(d), dict(s)


@pytest.mark.parametrize("engine", ["h5netcdf", "zarr"])
def test_packed_variables_are_written_as_they_are_and_decoded_by_xarray(xr, txr, engine, tmp_path):
    dataset = _readings(xr)
    temperature = choose_packing(dataset.temperature.values, dtype="int16")
    # Wind packed from parameters, with the fill value spelled as in an encoding.
    wind = {"dtype": "uint8", "scale_factor": 0.05, "add_offset": 0.0, "_FillValue": 255}
    packed = txr.pack(dataset, {"temperature": temperature, "wind": wind})
    assert packed.temperature.dtype == np.int16 and packed.wind.dtype == np.uint8
    assert packed.temperature.attrs["units"] == "degC"
    path = tmp_path / ("readings.nc" if engine == "h5netcdf" else "readings.zarr")
    if engine == "h5netcdf":
        packed.to_netcdf(path, engine="h5netcdf")
    else:
        packed.to_zarr(path, consolidated=False)

    decoded, stored = _read_in_fresh_process(path, engine, tmp_path)
    assert np.array_equal(stored["temperature"], packed.temperature.values)
    assert np.array_equal(stored["wind"], packed.wind.values)
    for name, bound in (("temperature", temperature.max_error), ("wind", 0.025 * (1 + 1e-12))):
        original = dataset[name].values
        assert decoded[name].dtype == np.float64
        assert np.array_equal(np.isnan(decoded[name]), np.isnan(original))
        assert np.nanmax(np.abs(decoded[name] - original)) <= bound, name
    assert np.array_equal(decoded["station_height"], dataset.station_height.values)


def test_a_variable_read_from_a_packed_file_is_packed_once(xr, txr, tmp_path):
    dataset = _readings(xr)
    # The encoding a packed variable carries after reading must not pack it a second time.
    dataset.temperature.encoding.update({"dtype": "int8", "scale_factor": 10.0, "add_offset": 3.0, "_FillValue": -1})
    packed = txr.pack(dataset, {"temperature": {"dtype": "int16", "scale_factor": 0.01, "fill_value": -32768}})
    packed.to_netcdf(tmp_path / "twice.nc", engine="h5netcdf")
    with xr.open_dataset(tmp_path / "twice.nc", engine="h5netcdf", mask_and_scale=False) as stored:
        assert stored.temperature.dtype == np.int16
        assert np.array_equal(stored.temperature.values, packed.temperature.values)


def test_a_data_array_and_its_coordinate_are_packed(xr, txr):
    array = xr.DataArray(np.array([[1.0, np.nan], [2.5, 3.0]]), dims=("y", "x"), name="depth",
                         coords={"x": [10.0, 20.0], "y_offset": ("y", [0.5, 1.5])})
    packed = txr.pack(array, {"depth": {"dtype": "int8", "scale_factor": 0.5, "fill_value": -128},
                              "y_offset": {"dtype": "uint8", "scale_factor": 0.5}})
    assert isinstance(packed, xr.DataArray) and packed.name == "depth"
    assert packed.values.tolist() == [[2, -128], [5, 6]]
    assert packed.y_offset.values.tolist() == [1, 3]
    assert packed.attrs["_FillValue"] == -128 and packed.y_offset.attrs["scale_factor"] == 0.5
    assert np.array_equal(packed.x.values, array.x.values)


@pytest.mark.parametrize("encodings, error, message", [
    ({"temperature": {"dtype": "int8", "scale_factor": 0.01}}, ValueError,
     "Variable 'temperature': Cannot pack the value {first} at index (0,): Value "),
    ({"wind": {"dtype": "uint8", "scale_factor": 0.05}}, ValueError,
     "Variable 'wind': Cannot pack the value nan at index (5, 1): Cannot cast NaN to integer type"),
    ({"wind": {"dtype": "uint8", "fill": 255}}, ValueError, "The packing of 'wind' has unknown keys ['fill']"),
    ({"wind": {"scale_factor": 2.0}}, ValueError, "The packing of 'wind' needs a dtype"),
    ({"wind": 0.5}, TypeError, "The packing of 'wind' must be a tarnwell.packing.Packing or a mapping"),
    ({"pressure": {"dtype": "int16"}}, KeyError, "No variable 'pressure' to pack"),
])
def test_a_refusal_names_the_variable(xr, txr, encodings, error, message):
    dataset = _readings(xr)
    message = message.format(first=dataset.temperature.values[0])
    with pytest.raises(error, match=re.escape(message)):
        txr.pack(dataset, encodings)


def test_dask_backed_variables_pack_lazily_and_fail_on_compute_with_the_variables_name(xr, txr):
    dataset = _readings(xr)
    packing = choose_packing(dataset.temperature.values, dtype="int16")
    lazy = dataset.chunk({"time": 200, "hour": 10})
    packed = txr.pack(lazy, {"temperature": packing, "wind": {"dtype": "uint8", "scale_factor": 0.05,
                                                              "fill_value": 255}})
    assert packed.temperature.chunks == lazy.temperature.chunks
    assert np.array_equal(packed.temperature.values, packing.pack(dataset.temperature.values))

    # A hotter day, in the fourth chunk only: packing succeeds until the data is computed.
    hotter = dataset.copy(deep=True)
    hotter.temperature[650] = 45.0
    hotter.wind[17, 2] = 20.0
    packed = txr.pack(hotter.chunk({"time": 200, "hour": 10}), {"temperature": packing})
    refusal = "Variable 'temperature': Cannot pack the value 45.0 at index (650,)"
    with pytest.raises(ValueError, match=re.escape(refusal)):
        packed.compute()
    packed = txr.pack(hotter.chunk({"hour": 10, "station": 2}), {"wind": {"dtype": "uint8", "scale_factor": 0.05,
                                                                        "fill_value": 255}})
    with pytest.raises(ValueError, match=re.escape("Variable 'wind': Cannot pack the value 20.0 at index (17, 2)")):
        packed.wind.compute()
