"""The survey against the conversion itself: every element's outcome as cast_array_into
shows it, the first failure with the element loop's message, chunked and Dask surveys
against the whole, and smallest_dtype."""

import functools
import itertools
import math
import random
from fractions import Fraction

import numpy as np
import pytest

import reference as ref
from reference import ALL_TYPES, FMT, MODES, OUTCOMES, POLICIES
from test_reference_pairs import boundary_raws

tarnwell = pytest.importorskip("tarnwell")
import tarnwell.dask  # noqa: E402

PAIRS = list(itertools.product(ALL_TYPES, ALL_TYPES))
# One whole block of the vector kernels and a tail: a value at position p lands in the
# block for p < 32 and in the tail after it.
BLOCK = 32
SLICE_LENGTH = BLOCK + 5


def _rules(src, dst):
    """The (mode, policy) pairs the family reads."""
    modes = MODES if not (ref.is_int(src) and ref.is_int(dst)) else MODES[:1]
    policies = POLICIES if not (ref.is_int(src) and not ref.is_int(dst)) else (None,)
    return list(itertools.product(modes, policies))


def _filler(src, dst):
    """Values no policy fails on: small integers, and for float sources values the
    narrower float types round."""
    values = [0, 1, 2, 3, 5]
    if not ref.is_int(src):
        values += [Fraction(11, 10), Fraction(5, 2)]
    return [ref.encode_nearest(Fraction(v), FMT[src]) if not ref.is_int(src) else v for v in values]


def observed_outcome(src, dst, mode, policy, raw, alone, out, out_raw, entries, mapped):
    """What cast_array_into does to the element alone (`alone`, a one-element array of the
    raw value, converted into the one-element `out`, which `out_raw` views as raw values):
    mapped (when the model maps it), equal (exact), changed (rounded), saturated (clamped),
    wrapped, kept as NaN, or raised (failed)."""
    if mapped:
        return "mapped"
    try:
        tarnwell.cast_array_into(alone, out, rounding_mode=mode, out_of_range_mode=policy,
                                 scalar_map_entries=entries)
    except ValueError:
        return "raised"
    return _result_outcome(src, dst, mode, policy, raw, int(out_raw[0]))


@functools.lru_cache(maxsize=None)
def _result_outcome(src, dst, mode, policy, raw, result):
    """The outcome that converting the source `raw` to the destination `result` shows, by
    the values alone (the same source and result recur under each map and policy)."""
    if not ref.is_int(src) and ref.is_nan(raw, FMT[src]):
        return "nan"
    if ref._value_key(src, raw) == ref._value_key(dst, result):
        return "equal"
    if ref.is_int(dst):
        # The rounded value against the target's limits, and under wrap against the range
        # the conversion accepts as it is (which a rounded-up float bound makes wider).
        x = ref._value_key(src, raw)
        allowed = ref.int_limits(dst)
        if not ref.is_int(src):
            x = ref._as_key(ref.round_integral(ref.decode(raw, FMT[src]), mode, ref.working_format(src)))
            allowed = tuple(ref._as_key(bound) for bound in ref.float_int_bounds(src, dst))
        lo, hi = ref.int_limits(dst)
        if lo <= x <= hi:
            return "changed"
        if policy == "wrap" and not allowed[0] <= x <= allowed[1]:
            return "wrapped"
        return "saturated"
    return "saturated" if math.isinf(ref._value_key(dst, result)) else "changed"


OBSERVED_AS = {"mapped": "mapped", "equal": "exact", "changed": "rounded", "saturated": "clamped",
               "wrapped": "wrapped", "nan": "nan", "raised": "failed"}


def _maps(src, dst):
    """No map; for float sources a NaN-keyed map; and a map keyed by values, one that every
    block holds many of and the boundary value that the last special is (its lanes are
    mapped inside the block, and a special that matches neither key still decides it)."""
    target = 7
    maps = [(None, ())]
    if not ref.is_int(src):
        maps.append(({float("nan"): target}, ((ref.raw_of(src, math.nan), ref.raw_of(dst, target)),)))
    keys = [_filler(src, dst)[1], boundary_raws(src, dst)[-1]]
    entries = [(ref.to_array(src, [raw])[0].item(), target) for raw in keys]
    maps.append((entries, tuple((raw, ref.raw_of(dst, target)) for raw in keys)))
    return maps


def survey_array(arr, dst, mode, policy, entries):
    return tarnwell.survey(arr, target_dtype=dst, rounding_mode=mode, out_of_range_mode=policy,
                           scalar_map_entries=entries)


def counts_of(survey):
    return {name: getattr(survey, name) for name in OUTCOMES}


@pytest.mark.parametrize("pair", PAIRS, ids=lambda p: f"{p[0]}-{p[1]}")
def test_every_element_outcome_and_first_failure_agree_with_the_conversion(pair):
    src, dst = pair
    specials = boundary_raws(src, dst)
    filler = _filler(src, dst)
    filled = [filler[k % len(filler)] for k in range(SLICE_LENGTH)]
    # The arrays, the model's map lookups and its messages are made once and reused under
    # every rule and map: NumPy's calls and the model's are most of the test's time under
    # PyPy, qemu and the sanitizers.
    filled_raws = np.array(filled, dtype=ref.raw_dtype(src))
    every_raw = set(filled) | set(specials)
    arrays_alone = {raw: ref.to_array(src, [raw]) for raw in every_raw}
    values_alone = {raw: arrays_alone[raw][0].item() for raw in specials}
    slices = []
    for j, special in enumerate(specials):
        position = (j * 7) % SLICE_LENGTH
        raws = filled_raws.copy()
        raws[position] = special
        slices.append((position, special, raws.view(src)))
    out = np.zeros(1, dtype=dst)
    out_raw = out.view(ref.raw_dtype(dst))
    messages = {}
    for entries, model_entries in _maps(src, dst):
        mapped = {raw for raw in every_raw if model_entries and ref.map_lookup(src, model_entries, raw) is not None}
        for mode, policy in _rules(src, dst):
            seen = {}

            def outcome(raw):
                if raw not in seen:
                    seen[raw] = OBSERVED_AS[observed_outcome(src, dst, mode, policy, raw, arrays_alone[raw], out,
                                                             out_raw, entries, raw in mapped)]
                return seen[raw]

            # The filler's counts, from which each slice differs in one element.
            filled_counts = dict.fromkeys(OUTCOMES, 0)
            for raw in filled:
                filled_counts[outcome(raw)] += 1
            for position, special, arr in slices:
                got = survey_array(arr, dst, mode, policy, entries)
                want = dict(filled_counts)
                want[outcome(filled[position])] -= 1
                want[outcome(special)] += 1
                context = (mode, policy, entries, position, special)
                assert counts_of(got) == want, context
                if outcome(special) == "failed":
                    key = (mode, policy, special)
                    if key not in messages:
                        messages[key] = ref.convert_element(src, dst, mode, policy, special).message()
                    value = values_alone[special]
                    failure = got.first_failure
                    assert (failure.index, failure.message) == ((position,), messages[key]), context
                    assert failure.value == value or (math.isnan(value) and math.isnan(failure.value)), context
                else:
                    assert got.first_failure is None, context


@pytest.mark.parametrize("pair", PAIRS, ids=lambda p: f"{p[0]}-{p[1]}")
def test_survey_of_the_boundary_values_matches_the_model(pair):
    src, dst = pair
    values = boundary_raws(src, dst)
    copies = 3  # long enough for several whole blocks
    raws = values * copies
    for (mode, policy), (entries, model_entries) in itertools.product(_rules(src, dst), _maps(src, dst)):
        got = survey_array(ref.to_array(src, raws), dst, mode, policy, entries)
        # The model over one copy: each copy counts alike, and the first failure is in the first.
        once, first = ref.survey(src, dst, mode, policy, values, model_entries)
        counts = {outcome: copies * count for outcome, count in once.items()}
        assert counts_of(got) == counts, (mode, policy, entries)
        want_first = None if first is None else ((first[0],), first[1])
        got_first = None if got.first_failure is None else (got.first_failure.index, got.first_failure.message)
        assert got_first == want_first, (mode, policy, entries)
        assert (got.failed == 0) == _cast_succeeds(src, dst, mode, policy, raws, entries)


def _cast_succeeds(src, dst, mode, policy, raws, entries):
    try:
        tarnwell.cast_array(ref.to_array(src, raws), target_dtype=dst, rounding_mode=mode, out_of_range_mode=policy,
                            scalar_map_entries=entries)
    except ValueError:
        return False
    return True


# -------------------------------------------------------------------------------------
# Combining


def _chunk_surveys(arr, rng, **arguments):
    """Surveys of a random chunking of arr along every axis, with their offsets."""
    cuts = [sorted({0, length, *rng.sample(range(length + 1), min(3, length + 1))}) for length in arr.shape]
    parts = []
    for bounds in itertools.product(*[list(zip(c, c[1:])) for c in cuts]):
        piece = np.ascontiguousarray(arr[tuple(slice(a, b) for a, b in bounds)])
        parts.append((tuple(a for a, _ in bounds), tarnwell.survey(piece, **arguments)))
    return parts


@pytest.mark.parametrize("seed", range(12))
def test_surveys_of_random_chunkings_combine_into_the_survey_of_the_whole(seed):
    rng = random.Random(seed)
    np_rng = np.random.default_rng(seed)
    shape = tuple(rng.randint(1, 9) for _ in range(rng.randint(1, 3)))
    arr = np_rng.normal(100, 120, shape)
    arr[np_rng.random(shape) < 0.05] = np.nan
    arguments = dict(target_dtype="uint8", rounding_mode=rng.choice(MODES),
                     out_of_range_mode=rng.choice(POLICIES), scalar_map_entries=rng.choice([None, {math.nan: 255}]))
    whole = tarnwell.survey(arr, **arguments)
    for _ in range(5):
        assert tarnwell.Survey.combine(_chunk_surveys(arr, rng, **arguments)) == whole


def test_combine_keeps_the_first_failure_in_row_major_order_of_the_whole():
    failure = lambda index, value: tarnwell.Failure(index, value, f"refused {value}")  # noqa: E731
    parts = [((0, 4), tarnwell.Survey(exact=3, failed=1, first_failure=failure((1, 0), 9))),
             ((1, 0), tarnwell.Survey(failed=2, first_failure=failure((0, 7), 8))),
             ((0, 0), tarnwell.Survey(rounded=5))]
    combined = tarnwell.Survey.combine(parts)
    assert combined == tarnwell.Survey(exact=3, rounded=5, failed=3, first_failure=failure((1, 4), 9))


def test_empty_arrays_and_zero_dimensional_arrays():
    empty = tarnwell.survey(np.zeros((0, 3)), target_dtype="int8", rounding_mode="nearest-even")
    assert empty == tarnwell.Survey() and empty.size == 0
    scalar = tarnwell.survey(np.array(1e9), target_dtype="int8", rounding_mode="nearest-even")
    assert (scalar.failed, scalar.first_failure.index, scalar.first_failure.value) == (1, (), 1e9)


# -------------------------------------------------------------------------------------
# Arguments: the conversion's errors, in its order; the map's Python code re-read


@pytest.mark.parametrize("arguments", [
    dict(target_dtype="uint8"),
    dict(target_dtype="uint8", rounding_mode="nearest"),
    dict(target_dtype="uint9", rounding_mode="nearest-even"),
    dict(target_dtype="uint8", rounding_mode="nearest-even", out_of_range_mode="saturate"),
    dict(target_dtype="uint8", rounding_mode="bogus", out_of_range_mode="saturate"),
    dict(target_dtype="uint8", rounding_mode="nearest-even", scalar_map_entries={1.5: 300}),
    dict(target_dtype="uint8", rounding_mode="nearest-even", scalar_map_entries=[(1.5,)]),
    dict(target_dtype=3, rounding_mode="nearest-even"),
])
@pytest.mark.parametrize("arr", [np.arange(4.0), np.arange(8.0)[::2], [1.0, 2.0], np.arange(4.0).astype(">f8")])
def test_argument_errors_are_the_conversions(arr, arguments):
    with pytest.raises(Exception) as cast:
        tarnwell.cast_array(arr, **arguments)
        pytest.skip("the conversion accepts these arguments")
    with pytest.raises(type(cast.value)) as surveyed:
        tarnwell.survey(arr, **arguments)
    assert str(surveyed.value) == str(cast.value).replace("cast_array()", "survey()")


def test_a_map_that_resizes_the_array_is_surveyed_as_the_conversion_sees_the_array():
    arr = np.array([1.0, 2.0, 300.0, 4.0])

    class Shrinking:
        def __index__(self):
            arr.resize(2, refcheck=False)
            return 9

    survey = tarnwell.survey(arr, target_dtype="uint8", rounding_mode="nearest-even",
                             scalar_map_entries=[(7.0, Shrinking())])
    assert (survey.size, survey.exact, survey.failed) == (2, 2, 0)


def test_nothing_is_written_and_the_private_entry_stays_out_of_all():
    import _tarnwell

    arr = np.array([np.nan, 1.5, 1e9])
    arr.flags.writeable = False
    before = arr.tobytes()
    tarnwell.survey(arr, target_dtype="int8", rounding_mode="nearest-even", out_of_range_mode="wrap")
    assert arr.tobytes() == before
    assert "_survey" not in _tarnwell.__all__ and sorted(_tarnwell.__all__) == ["cast_array", "cast_array_into"]


def test_the_report_is_an_aligned_table_with_percentages_and_the_first_failure():
    arr = np.array([1.0, 2.5, np.nan, 1e6])
    text = repr(tarnwell.survey(arr, target_dtype="uint8", rounding_mode="nearest-even"))
    lines = text.splitlines()
    assert lines[0] == "Survey of 4 elements"
    rows = {line.split()[0]: line for line in lines[1:8]}
    assert rows["exact"].split()[1:] == ["1", "25.00", "%"] and rows["failed"].split()[1:] == ["2", "50.00", "%"]
    assert len({line.index("%") for line in lines[1:8]}) == 1
    assert lines[8] == "  first failure: nan at (2,): Cannot cast NaN to integer type without scalar_map"
    assert str(tarnwell.survey(arr, target_dtype="uint8", rounding_mode="nearest-even")) == text


# -------------------------------------------------------------------------------------
# smallest_dtype

GAPPED = np.array([12.0, np.nan, 250.0, np.nan, 0.0])


@pytest.mark.parametrize("arr, options, expected", [
    (np.array([0, 17, 200], dtype=np.int64), {}, "uint8"),
    (np.array([-3, 17, 100], dtype=np.int32), {}, "int8"),
    (np.array([-3, 70000]), {}, "int32"),
    (np.array([-3, 40001]), {}, "float16"),
    (np.array([-3, 40001]), {"exact": True}, "int32"),
    (np.array([-3, 70000]), {"kinds": "u"}, None),
    (GAPPED, {"scalar_map_entries": {math.nan: 255}}, "uint8"),
    (GAPPED, {}, "float16"),
    (GAPPED, {"kinds": "iu"}, None),
    (np.array([0.1, 2.5e-3]), {"exact": True}, "float64"),
    (np.array([0.5, 1.0e5], dtype=np.float32), {"kinds": "f"}, "float32"),
    (np.array([0.5, 1.0e5], dtype=np.float32), {"kinds": "f", "exact": True}, "float32"),
    (np.array([0.25, 3.0]), {"exact": True}, "float16"),
    (np.array([1.5, 2.5]), {}, "uint8"),
    (np.array([1.5, 2.5]), {"exact": True}, "float16"),
    (np.array([1e300, -1.0]), {}, "float64"),
    (np.array([np.inf]), {"kinds": "iu"}, None),
    (np.array([], dtype=np.float64), {}, "uint8"),
    (np.array([], dtype=np.float64), {"kinds": "f"}, "float16"),
])
def test_smallest_dtype(arr, options, expected):
    assert tarnwell.smallest_dtype(arr, **options) == expected


def test_smallest_dtype_refuses_unknown_kinds():
    with pytest.raises(ValueError, match="kinds"):
        tarnwell.smallest_dtype(np.zeros(2), kinds="iux")


# -------------------------------------------------------------------------------------
# Dask


@pytest.mark.dask
def test_the_dask_survey_on_a_local_cluster_equals_the_in_memory_survey():
    da = pytest.importorskip("dask.array")
    distributed = pytest.importorskip("dask.distributed")
    rng = np.random.default_rng(5)
    arr = rng.normal(100, 80, (40, 37))
    arr[rng.random(arr.shape) < 0.03] = np.nan
    arr[29, 3] = 1e6  # the first failure under clamp-free policies lies in a later block
    x = da.from_array(arr, chunks=(9, 8))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False, dashboard_address=None) \
            as cluster, distributed.Client(cluster):
        for policy in [dict(target_dtype="uint8", rounding_mode="nearest-even"),
                       dict(target_dtype="uint8", rounding_mode="towards-zero", out_of_range_mode="wrap",
                            scalar_map_entries={math.nan: 255}),
                       dict(target_dtype="int16", rounding_mode="nearest-away", scalar_map_entries={math.nan: -1})]:
            assert tarnwell.dask.survey(x, **policy) == tarnwell.survey(arr, **policy)
