"""Packing of xarray variables with tarnwell.packing, written by to_netcdf and to_zarr as
they are and decoded by xarray's own mask_and_scale on reading.

Needs xarray (and dask for Dask-backed variables), which tarnwell itself does not.
"""

from collections.abc import Mapping
from typing import Any, Optional

import numpy as np
import xarray as xr

from tarnwell.packing import Packing
from tarnwell.packing._arguments import fill_value_of, integer_dtype
from tarnwell.packing._pack import pack_located

__all__ = ["pack"]

# The encoding keys that would make xarray scale or mask the packed data a second time.
_PACKING_KEYS = ("dtype", "scale_factor", "add_offset", "_FillValue", "missing_value")
_PARAMETERS = ("dtype", "scale_factor", "add_offset", "fill_value", "rounding_mode", "out_of_range_mode")


def _parameters(name: Any, spec: Any) -> dict[str, Any]:
    """pack's keyword arguments from a Packing or a mapping of them; "_FillValue", as in
    Packing.encoding, stands for fill_value."""
    if isinstance(spec, Packing):
        return {"dtype": spec.dtype, "scale_factor": spec.scale_factor, "add_offset": spec.add_offset,
                "fill_value": spec.fill_value, "rounding_mode": spec.rounding_mode}
    if not isinstance(spec, Mapping):
        raise TypeError(f"The packing of {name!r} must be a tarnwell.packing.Packing or a mapping, not {spec!r}")
    parameters = dict(spec)
    if "_FillValue" in parameters:
        if "fill_value" in parameters:
            raise ValueError(f"The packing of {name!r} gives both _FillValue and fill_value")
        parameters["fill_value"] = parameters.pop("_FillValue")
    unknown = sorted(set(parameters) - set(_PARAMETERS), key=str)
    if unknown:
        raise ValueError(f"The packing of {name!r} has unknown keys {unknown}; the keys are {list(_PARAMETERS)}")
    if "dtype" not in parameters:
        raise ValueError(f"The packing of {name!r} needs a dtype")
    return parameters


def _pack_block(block: np.ndarray, name: Any, parameters: dict[str, Any], offset: tuple[int, ...]) -> np.ndarray:
    arguments: dict[str, Any] = dict(scale_factor=1.0, add_offset=0.0, fill_value=None, rounding_mode="nearest-even",
                     out_of_range_mode=None)
    arguments.update(parameters)
    try:
        return pack_located(block, arguments["dtype"], arguments["scale_factor"], arguments["add_offset"],
                            arguments["fill_value"], arguments["rounding_mode"], arguments["out_of_range_mode"],
                            offset)
    except ValueError as error:
        raise ValueError(f"Variable {name!r}: {error}") from None


def _packed_data(name: Any, data: Any, parameters: dict[str, Any]) -> Any:
    dtype = integer_dtype(parameters["dtype"])
    if hasattr(data, "dask"):
        import dask.array

        def pack_chunk(block: np.ndarray, block_info: Optional[dict[Any, Any]] = None) -> np.ndarray:
            origin = tuple(start for start, _ in block_info[0]["array-location"]) if block_info else None
            return _pack_block(block, name, parameters, origin or (0,) * block.ndim)

        return dask.array.map_blocks(pack_chunk, data, dtype=dtype,  # type: ignore[no-untyped-call]
                                     meta=np.empty((0,) * data.ndim, dtype=dtype))
    return _pack_block(np.asarray(data), name, parameters, (0,) * np.ndim(data))


def _packed_variable(name: Any, variable: xr.Variable, spec: Any) -> xr.Variable:
    parameters = _parameters(name, spec)
    # Checked now, so that a wrong parameter of a lazy variable is not reported only on compute.
    _pack_block(np.empty(0), name, parameters, (0,))
    dtype = integer_dtype(parameters["dtype"])
    attrs = {key: value for key, value in variable.attrs.items() if key not in _PACKING_KEYS}
    attrs["scale_factor"] = np.float64(parameters.get("scale_factor", 1.0))
    attrs["add_offset"] = np.float64(parameters.get("add_offset", 0.0))
    if parameters.get("fill_value") is not None:
        attrs["_FillValue"] = dtype.type(fill_value_of(parameters["fill_value"], dtype))
    encoding = {key: value for key, value in variable.encoding.items() if key not in _PACKING_KEYS}
    return xr.Variable(variable.dims, _packed_data(name, variable.data, parameters), attrs, encoding)


def pack(obj: Any, encodings: Mapping[Any, Any]) -> Any:
    """`obj`, a DataArray or Dataset, with the variables named in `encodings` packed.

    Each value of `encodings` is a tarnwell.packing.Packing or a mapping of the keyword
    arguments of tarnwell.packing.pack ("_FillValue" may stand for fill_value). A packed
    variable holds the integers and the attributes scale_factor, add_offset and
    _FillValue, and none of the encoding keys that would make xarray pack it again, so
    that to_netcdf and to_zarr write it as it is. Dask-backed variables are packed lazily.

    A value that cannot be packed raises ValueError naming the variable, the value and
    its index, when the data is computed for a Dask-backed variable.
    """
    if not isinstance(obj, (xr.DataArray, xr.Dataset)):
        raise TypeError(f"pack takes an xarray DataArray or Dataset, not {type(obj).__name__}")
    packed = obj
    for name, spec in encodings.items():
        if isinstance(obj, xr.DataArray) and name == obj.name:
            variable = _packed_variable(name, obj.variable, spec)
            packed = xr.DataArray(variable, coords=packed.coords, name=packed.name)
        elif name in obj.coords:
            packed = packed.assign_coords({name: _packed_variable(name, obj.coords[name].variable, spec)})
        elif isinstance(obj, xr.Dataset) and name in obj.data_vars:
            packed = packed.assign({name: _packed_variable(name, obj[name].variable, spec)})
        else:
            raise KeyError(f"No variable {name!r} to pack")
    return packed
