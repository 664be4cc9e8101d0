"""The codec's own workload: readings with gaps, stored with a sentinel and read back, timed
against NumPy doing the same.

Three parts, each the median over interleaved rounds of the calling thread's CPU time:
  workload rows   encode and decode pairs with a scalar map at 0 %, 1 % and 10 % gaps, through
                  `cast_array_into`, over NumPy's unchecked cast of the same data and over
                  tarnwell's own conversion of the same data with the gaps filled and no map,
                  and `tarnwell.survey` of the same data and policy over the conversion;
  codec           `tarnwell.codecs.Cast` encoding and decoding one chunk, over NumPy's
                  equivalent (rint, clip, mask and astype to encode; astype and a mask to
                  decode) and numcodecs' `AsType` where numcodecs is installed;
  map column      every row of the matrix benchmark run with a one-entry map that 1 % of the
                  data hits, over the same row without a map (--no-matrix leaves it out).

Run with the module installed (`make bench`); --help lists the options.
"""

import argparse
import math
import random
import sys
import time
import warnings
from dataclasses import dataclass
from typing import Optional

import numpy as np

import tarnwell
import matrix_bench
from matrix_bench import CLOCKS, geometric_mean, interleaved_medians

GAPS = [0.0, 0.01, 0.10]


@dataclass(frozen=True)
class Workload:
    title: str
    source: str
    target: str
    policy: Optional[str]
    scalar_map: Optional[list]
    gap: object          # the source value a gap holds
    readings: tuple      # the interval the readings are drawn from


WORKLOADS = [
    Workload("encode float64 -> uint8, clamp, {NaN: 255}", "float64", "uint8", "clamp",
             [(math.nan, 255)], math.nan, (0.0, 254.0)),
    Workload("encode float32 -> int16, clamp, {NaN: -32768}", "float32", "int16", "clamp",
             [(math.nan, -32768)], math.nan, (-32000.0, 32000.0)),
    Workload("decode uint8 -> float64, {255: NaN}", "uint8", "float64", None,
             [(255, math.nan)], 255, (0, 254)),
    Workload("decode int16 -> float32, {-32768: NaN}", "int16", "float32", None,
             [(-32768, math.nan)], -32768, (-32000, 32000)),
    Workload("decode uint16 -> float32, {65535: NaN}", "uint16", "float32", None,
             [(65535, math.nan)], 65535, (0, 65000)),
    Workload("float64 -> float16, NaN kept, no map", "float64", "float16", None,
             None, math.nan, (-60000.0, 60000.0)),
    Workload("encode float64 -> uint8, clamp, {-9999.0: 0}", "float64", "uint8", "clamp",
             [(-9999.0, 0)], -9999.0, (0.0, 254.0)),
]


def readings(workload, n, gap_share, rng):
    """The data with gaps at `gap_share` of random positions, and the same data with every gap
    filled by an ordinary reading."""
    lo, hi = workload.readings
    if np.dtype(workload.source).kind == "f":
        filled = rng.uniform(lo, hi, n).astype(workload.source)
    else:
        filled = rng.integers(lo, hi, n, endpoint=True).astype(workload.source)
    gapped = filled.copy()
    gapped[rng.random(n) < gap_share] = workload.gap
    return gapped, filled


def conversion(src, out, policy, scalar_map):
    kwargs = {"rounding_mode": "nearest-even", "out_of_range_mode": policy}
    if scalar_map is not None:
        kwargs["scalar_map_entries"] = scalar_map
    return lambda: tarnwell.cast_array_into(src, out, **kwargs)


def survey(src, target, policy, scalar_map):
    return lambda: tarnwell.survey(src, target_dtype=target, rounding_mode="nearest-even",
                                   out_of_range_mode=policy, scalar_map_entries=scalar_map)


def measure_workloads(n, repeats, clock, rng):
    print(f"\n== workload rows: {n:,} elements; tarnwell / NumPy unchecked cast, / tarnwell with "
          f"the gaps filled and no map, and the survey of the same data / its conversion")
    print(f"{'workload':50} {'gaps':>5} {'tarnwell':>10} {'numpy':>10} {'no map':>10} {'survey':>10} "
          f"{'/ numpy':>8} {'/ no map':>9} {'survey /':>9}")
    worst = 0.0
    worst_survey = 0.0
    for workload in WORKLOADS:
        for gap_share in GAPS:
            gapped, filled = readings(workload, n, gap_share, rng)
            out = np.empty(n, dtype=workload.target)
            runs = [
                conversion(gapped, out, workload.policy, workload.scalar_map),
                lambda: np.copyto(out, gapped, casting="unsafe"),
                conversion(filled, out, workload.policy, None),
                survey(gapped, workload.target, workload.policy, workload.scalar_map),
            ]
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                ours, numpy_s, unmapped, surveyed = interleaved_medians(runs, repeats, random.Random(1).shuffle,
                                                                       clock)
            worst = max(worst, ours / numpy_s, ours / unmapped)
            worst_survey = max(worst_survey, surveyed / ours)
            print(f"{workload.title:50} {gap_share:5.0%} {ours * 1e3:8.3f}ms {numpy_s * 1e3:8.3f}ms "
                  f"{unmapped * 1e3:8.3f}ms {surveyed * 1e3:8.3f}ms {ours / numpy_s:7.2f}x "
                  f"{ours / unmapped:8.2f}x {surveyed / ours:8.2f}x", flush=True)
    print(f"largest ratio of the workload rows: {worst:.2f}x; largest survey / conversion: {worst_survey:.2f}x")


def numpy_encode(x, lo, hi, sentinel, target):
    """NumPy's pipeline for the codec's encoding: round, clip, mask the gaps, narrow."""
    rounded = np.rint(x)
    np.clip(rounded, lo, hi, out=rounded)
    gaps = np.isnan(x)
    encoded = rounded.astype(target)
    encoded[gaps] = sentinel
    return encoded


def numpy_decode(encoded, sentinel, target):
    """NumPy's decoding: widen, then put NaN where the sentinel is."""
    decoded = encoded.astype(target)
    decoded[encoded == sentinel] = np.nan
    return decoded


def measure_codec(n, repeats, clock, rng):
    from tarnwell.codecs import Cast

    print(f"\n== codec: one chunk of {n:,} elements with 1 % gaps, float64 stored as uint8 with 255 for a gap")
    codec = Cast(dtype="float64", astype="uint8", out_of_range="clamp",
                 scalar_map={"encode": [["NaN", 255]], "decode": [[255, "NaN"]]})
    decoded = rng.uniform(0.0, 254.0, n)
    decoded[rng.random(n) < 0.01] = np.nan
    encoded = codec.encode(decoded)
    rows = [
        ("encode", lambda: codec.encode(decoded), "rint/clip/mask/astype",
         lambda: numpy_encode(decoded, 0, 254, 255, np.uint8)),
        ("decode", lambda: codec.decode(encoded), "astype plus mask",
         lambda: numpy_decode(encoded, 255, np.float64)),
    ]
    try:
        from numcodecs import AsType
    except ImportError:
        AsType = None
    if AsType is not None:
        as_type = AsType(encode_dtype="u1", decode_dtype="f8")
        rows.append(("encode", lambda: codec.encode(decoded), "numcodecs AsType.encode",
                     lambda: as_type.encode(decoded)))
        rows.append(("decode", lambda: codec.decode(encoded), "numcodecs AsType.decode",
                     lambda: as_type.decode(encoded)))
    else:
        print("(numcodecs is not installed: no AsType rows)")
    for direction, ours, name, theirs in rows:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ours_s, theirs_s = interleaved_medians([ours, theirs], repeats, random.Random(2).shuffle, clock)
        print(f"Cast.{direction:6} {ours_s * 1e3:8.3f}ms   {name:26} {theirs_s * 1e3:8.3f}ms   "
              f"{ours_s / theirs_s:5.2f}x", flush=True)


def measure_map_column(args, clock):
    module_args = argparse.Namespace(family=None, pair=args.pair, mode=None, policy=None)
    rows = matrix_bench.select_rows(module_args)
    import _tarnwell
    modules = {"tarnwell": _tarnwell}
    print(f"\n== map column of the matrix: {len(rows)} rows, {args.size:,} elements")
    rng = np.random.default_rng(args.seed)
    copy_buffers = {}
    for source in matrix_bench.TYPES:
        for target in matrix_bench.TYPES:
            group = [r for r in rows if r.source == source and r.target == target]
            if group:
                matrix_bench.measure_pair(group, modules, args.size, args.repeats, clock, rng, copy_buffers,
                                          with_map=True)
    matrix_bench.print_map_column(rows, modules)
    print("\n== ten rows slowed most by the map")
    for row in sorted(rows, key=lambda r: r.mapped_vs_unmapped("tarnwell"), reverse=True)[:10]:
        print(f"{row.label:50} {row.mapped_vs_unmapped('tarnwell'):6.2f}x")


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=int, default=1_000_000, help="elements per array (default 10^6)")
    parser.add_argument("--repeats", type=int, default=21, help="interleaved rounds (default 21)")
    parser.add_argument("--clock", choices=list(CLOCKS), default="cpu",
                        help="what a call's time is: this thread's CPU time (default) or wall time")
    parser.add_argument("--seed", type=int, default=1, help="seed of the data (default 1)")
    parser.add_argument("--no-matrix", action="store_true", help="leave out the map column of the matrix")
    parser.add_argument("--pair", action="append", metavar="SRC:DST",
                        help="only these pairs in the map column, e.g. 'float64:*' (repeatable)")
    args = parser.parse_args()
    if args.size < 1 or args.repeats < 1:
        parser.error("--size and --repeats must be positive")
    return args


def main():
    args = parse_args()
    clock = CLOCKS[args.clock][0]
    print(f"{matrix_bench.cpu_description()}; Python {sys.version.split()[0]}, NumPy {np.__version__}; "
          f"medians of {args.repeats} interleaved rounds ({CLOCKS[args.clock][1]})", flush=True)
    started = time.perf_counter()
    rng = np.random.default_rng(args.seed)
    measure_workloads(args.size, args.repeats, clock, rng)
    measure_codec(args.size, args.repeats, clock, rng)
    if not args.no_matrix:
        measure_map_column(args, clock)
    print(f"\n{time.perf_counter() - started:.0f} s")


if __name__ == "__main__":
    main()
