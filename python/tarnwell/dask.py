"""Surveys of Dask arrays, block by block on whichever scheduler is active."""

from __future__ import annotations

import itertools
from typing import Any

import numpy as np

from tarnwell._survey import Survey, survey as _survey_array


def _survey_block(block: np.ndarray, arguments: dict[str, Any]) -> Survey:
    # A block's memory layout is Dask's choice, not the user's: survey its values.
    return _survey_array(np.ascontiguousarray(block), **arguments)


def survey(x: Any, *, target_dtype: Any, rounding_mode: str, out_of_range_mode: Any = None,
           scalar_map_entries: Any = None) -> Survey:
    """The survey of a Dask array (see tarnwell.survey): each block is surveyed where the
    active scheduler runs it, a distributed cluster included, and the blocks' surveys
    are combined with their offsets, so the first failure's index is the element's index
    in the whole array."""
    import dask

    arguments = {"target_dtype": target_dtype, "rounding_mode": rounding_mode,
                 "out_of_range_mode": out_of_range_mode, "scalar_map_entries": scalar_map_entries}
    starts = [np.concatenate(([0], np.cumsum(lengths)[:-1])).tolist() for lengths in x.chunks]
    blocks = x.to_delayed()
    offsets, tasks = [], []
    for position in itertools.product(*(range(len(lengths)) for lengths in x.chunks)):
        offsets.append(tuple(int(starts[axis][i]) for axis, i in enumerate(position)))
        tasks.append(dask.delayed(_survey_block)(blocks[position], arguments))
    return Survey.combine(zip(offsets, dask.compute(*tasks)))
