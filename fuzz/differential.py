"""Random differential run of `_tarnwell` against the exact model in tests/reference.py.

Each round draws a pair of types, a rounding mode, an out-of-range policy, a source array
of 0 to 3 * 64 + 1 elements (so that every vector step's tail is met), sometimes a scalar
map of up to eight entries drawn from the data, and a destination prefilled with random
values. Both functions must agree with the model bit for bit: the converted values, the
error text, and what cast_array_into leaves in the destination after an error; the survey
of the same arguments must give the model's counts of each outcome and its first failure.

    python fuzz/differential.py --seconds 60          # rounds until the time is up
    python fuzz/differential.py --seed S --round R    # replays one round of a run

Every round is drawn from its own generator seeded by (seed, round), so a reported
difference replays on its own.
"""

import argparse
import math
import pathlib
import random
import sys
import time
from fractions import Fraction

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

import numpy as np  # noqa: E402

import _tarnwell  # noqa: E402
import reference as ref  # noqa: E402

MAX_LENGTH = 3 * 64 + 1
MAX_MAP_ENTRIES = 8
# A share of the rounds goes to the conversions whose vector paths leave the destination
# block-wise after an error, so that their step tails are met often.
FAST_PATHS = list(ref.FLOAT_INT_FAST_PATHS) + [("float64", "float32", p) for p in ref.POLICIES]
FAST_PATH_SHARE = 0.3


class Difference(AssertionError):
    pass


# -------------------------------------------------------------------------------------
# Data


def _target_limits(dst):
    """Exact values around which conversions into `dst` change behaviour."""
    if ref.is_int(dst):
        lo, hi = ref.int_limits(dst)
        return [lo, hi, Fraction(1 << ref.int_bits(dst)), Fraction(0)]
    fmt = ref.FMT[dst]
    top = ref.decode(fmt.max_bits, fmt).value
    return [top, -top, ref.decode(1, fmt).value, Fraction(1)]


def _midpoint(dst, rng):
    """Halfway between two neighbouring finite values of a float type (or an integer)."""
    if ref.is_int(dst):
        return Fraction(rng.randint(-300, 300), 2)
    fmt = ref.FMT[dst]
    lower = rng.randrange(fmt.max_bits)
    mid = (ref.decode(lower, fmt).value + ref.decode(lower + 1, fmt).value) / 2
    return -mid if rng.random() < 0.5 else mid


def _random_raw(src, dst, rng):
    kind = rng.random()
    if ref.is_int(src):
        lo, hi = ref.int_limits(src)
        if kind < 0.3:
            value = rng.randint(lo, hi)
        elif kind < 0.7:
            value = math.floor(rng.choice(_target_limits(dst))) + rng.randint(-3, 3)
        elif kind < 0.85:
            value = rng.choice([1, -1]) * ((1 << rng.randrange(ref.int_bits(src))) + rng.randint(-3, 3))
        else:
            value = rng.randint(-300, 300)
        return min(max(value, lo), hi)
    fmt = ref.FMT[src]
    if kind < 0.25:
        return rng.getrandbits(fmt.width)
    if kind < 0.4:
        sign = fmt.sign_bit if rng.random() < 0.5 else 0
        return sign | rng.choice([
            fmt.inf_bits | rng.randint(1, fmt.frac_mask),  # NaN with a payload, quiet or not
            fmt.inf_bits | fmt.quiet_bit,
            fmt.inf_bits,
            0,
            1,
            fmt.max_bits,
        ])
    if kind < 0.7:
        value = rng.choice(_target_limits(dst)) * rng.choice([1, -1]) + Fraction(rng.randint(-4, 4), 2)
    elif kind < 0.85:
        value = _midpoint(dst, rng)
    else:
        value = Fraction(rng.randint(-1200, 1200), 4)
    raw = ref.encode_nearest(value, fmt)
    step = rng.randint(-1, 1)  # exactly at the value, or one step off
    return ref.next_up(raw, fmt) if step > 0 else ref.next_down(raw, fmt) if step < 0 else raw


def _python_value(dtype, raw):
    """A Python int or float that stands for a raw value in a scalar map."""
    if ref.is_int(dtype):
        return raw
    return ref.value_of(raw, ref.FMT[dtype])  # a NaN's payload is lost, which maps ignore


def _random_target(dst, rng):
    if ref.is_int(dst):
        lo, hi = ref.int_limits(dst)
        return rng.choice([lo, hi, 0, rng.randint(lo, hi)])
    return _python_value(dst, rng.getrandbits(ref.FMT[dst].width))


def _random_map(src, dst, raws, rng):
    """None, or the map as passed to the module (list or dict) and as the model reads it."""
    if not raws or rng.random() < 0.6:
        return None, ()
    entries = []
    for _ in range(rng.randint(1, MAX_MAP_ENTRIES)):
        key = _python_value(src, rng.choice(raws))
        entries.append((key, _random_target(dst, rng)))
    py_entries = dict(entries) if rng.random() < 0.5 else entries
    pairs = py_entries.items() if isinstance(py_entries, dict) else py_entries
    return py_entries, tuple((ref.extract(src, s), ref.extract(dst, t)) for s, t in pairs)


# -------------------------------------------------------------------------------------
# One round


def draw_case(rng):
    src, dst = rng.choice(ref.ALL_TYPES), rng.choice(ref.ALL_TYPES)
    mode, policy = rng.choice(ref.MODES), rng.choice(ref.POLICIES)
    if rng.random() < FAST_PATH_SHARE:
        src, dst, policy = rng.choice(FAST_PATHS)
    n = rng.randint(0, MAX_LENGTH)
    raws = [_random_raw(src, dst, rng) for _ in range(n)]
    py_entries, model_entries = _random_map(src, dst, raws, rng)
    if raws and rng.random() < 0.6:
        # Mostly convertible data with at most one failing element, so that whole vector
        # steps run before the error and the tail after it.
        fails = [ref.is_error(ref.convert_element(src, dst, mode, policy, x, model_entries)) for x in raws]
        good = [x for x, f in zip(raws, fails) if not f]
        bad = [x for x, f in zip(raws, fails) if f]
        if good:
            raws = [rng.choice(good) for _ in range(n)]
            if bad and rng.random() < 0.7:
                raws[rng.randrange(n)] = rng.choice(bad)
    if ref.is_int(dst):
        lo, hi = ref.int_limits(dst)
        prefill = [rng.randint(lo, hi) for _ in range(n)]
    else:
        prefill = [rng.getrandbits(ref.FMT[dst].width) for _ in range(n)]
    shape = (n,)
    if n % 2 == 0 and n and rng.random() < 0.3:
        shape = (2, n // 2)
    return dict(src=src, dst=dst, mode=mode, policy=policy, raws=raws, shape=shape,
                py_entries=py_entries, model_entries=model_entries, prefill=prefill)


def check_case(case):
    src, dst, mode, policy = case["src"], case["dst"], case["mode"], case["policy"]
    raws, shape, py_entries = case["raws"], case["shape"], case["py_entries"]
    want_out = list(case["prefill"])
    want_error = ref.convert_slice(src, dst, mode, policy, raws, want_out, case["model_entries"])
    want_message = want_error.message() if want_error else None

    arr = ref.to_array(src, raws).reshape(shape)
    out = ref.to_array(dst, case["prefill"]).reshape(shape)
    options = dict(rounding_mode=mode, out_of_range_mode=policy, scalar_map_entries=py_entries)
    check_survey(case, arr, options)
    try:
        _tarnwell.cast_array_into(arr, out, **options)
        got_message = None
    except ValueError as e:
        got_message = str(e)
    if got_message != want_message:
        raise Difference(f"cast_array_into error: got {got_message!r}, want {want_message!r}")
    got_out = ref.to_raws(out)
    if got_out != want_out:
        raise Difference("cast_array_into destination differs:\n" + _differences(dst, raws, got_out, want_out))

    try:
        result = _tarnwell.cast_array(arr, target_dtype=dst, **options)
    except ValueError as e:
        if str(e) != want_message:
            raise Difference(f"cast_array error: got {str(e)!r}, want {want_message!r}") from None
        return
    if want_message is not None:
        raise Difference(f"cast_array succeeded, want the error {want_message!r}")
    if result.dtype != np.dtype(dst) or result.shape != shape:
        raise Difference(f"cast_array gave {result.dtype}{result.shape}, want {dst}{shape}")
    got = ref.to_raws(result)
    if got != want_out:
        raise Difference("cast_array result differs:\n" + _differences(dst, raws, got, want_out))


def check_survey(case, arr, options):
    """The survey's counts and first failure (flat index and message) against the model's."""
    counts, first = ref.survey(case["src"], case["dst"], case["mode"], case["policy"], case["raws"],
                               case["model_entries"])
    *got_counts, index, message = _tarnwell._survey(arr, target_dtype=case["dst"], **options)
    want = [counts[name] for name in ref.OUTCOMES]
    if got_counts != want:
        raise Difference(f"survey counts {dict(zip(ref.OUTCOMES, got_counts))}, want {counts}")
    got_first = None if index is None else (index, message)
    if got_first != first:
        raise Difference(f"survey first failure {got_first!r}, want {first!r}")


def _differences(dst, raws, got, want):
    rows = [f"  [{i}] source raw 0x{x & (2**64 - 1):x}: got 0x{g & (2**64 - 1):x}, want 0x{w & (2**64 - 1):x}"
            for i, (x, g, w) in enumerate(zip(raws, got, want)) if g != w]
    return f"{len(rows)} element(s):\n" + "\n".join(rows[:8])


def run_round(seed, number):
    case = draw_case(random.Random(f"{seed}:{number}"))
    try:
        check_case(case)
    except Exception as e:
        summary = {k: case[k] for k in ("src", "dst", "mode", "policy", "shape", "py_entries")}
        print(f"DIFFERENCE in round {number} of seed {seed}: {summary}\n"
              f"  source raws: {case['raws']}\n  {type(e).__name__}: {e}\n"
              f"replay: python fuzz/differential.py --seed {seed} --round {number}", file=sys.stderr)
        return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=60.0, help="how long to run")
    parser.add_argument("--seed", type=int, default=None, help="the run's seed (random if omitted)")
    parser.add_argument("--round", type=int, default=None, help="replay only this round of the seed")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(2**32)
    if args.round is not None:
        sys.exit(0 if run_round(seed, args.round) else 1)

    start = time.monotonic()
    rounds = 0
    while time.monotonic() - start < args.seconds:
        if not run_round(seed, rounds):
            sys.exit(1)
        rounds += 1
    print(f"fuzz: {rounds} rounds in {time.monotonic() - start:.0f} s, seed {seed}, no difference")


if __name__ == "__main__":
    main()
