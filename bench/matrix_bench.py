"""The whole conversion matrix: every (source, target) pair with every rounding mode its family
rounds with and every out-of-range policy its family range-tests with, timed against NumPy's
unchecked cast and against a copy of the same traffic; and the survey of each row's arguments
(which reads the same source and writes nothing) against the row's cast_array_into.

Families and what they read:
  integer to integer   64 pairs x 3 policies (the rounding mode is not read)    192 rows
  float to integer     24 pairs x 5 modes x 3 policies                         360 rows
  integer to float     24 pairs x 5 modes (there is no policy)                 120 rows
  float to float        9 pairs x 5 modes x 3 policies                         135 rows
Every pair is counted with every mode and policy its family reads, also where the values could
not differ (lossless integer pairs, float identity and widening): 807 rows.

Timing: all rows of one pair share one source array and one destination and are timed in the
same interleaved rounds as NumPy's `np.copyto(out, src, casting="unsafe")` and a byte copy that
reads and writes (source bytes + destination bytes) / 2 each. Each figure is the median over the
rounds of the calling thread's CPU time (--clock wall for wall time), each timed call following
an untimed call of the same run. The data are in range for the pair under every mode, so no row
measures an error path: three quarters uniform over the pair's range (with a 1 % margin where a
float is involved), a quarter uniform over its part within [-1000, 1000], shuffled.

With --map every row is also run with a one-entry scalar map whose key is one of the data's
values, placed at every hundredth element so that about 1 % of the data hits it; the summary then
gives each row's time with the map over its time without.

Run with the module installed (`make bench-matrix`, options through MATRIX_ARGS=...); --help
lists the options. --module LABEL=PATH loads further builds of the module into the same process,
so that builds are compared in the same interleaved rounds.
"""

import argparse
import csv
import datetime
import fnmatch
import gc
import importlib.util
import json
import math
import platform
import random
import statistics
import sys
import time
import warnings
from dataclasses import dataclass, field

import numpy as np

INTEGERS = ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64"]
FLOATS = ["float16", "float32", "float64"]
TYPES = INTEGERS + FLOATS
MODES = ["nearest-even", "towards-zero", "towards-positive", "towards-negative", "nearest-away"]
POLICIES = [None, "clamp", "wrap"]
# The thread's CPU time leaves out the time other processes hold the core, which on a shared
# machine would land mostly on the longer calls; the wall clock is there for a quiet machine.
CLOCKS = {"cpu": (time.thread_time, "thread CPU time"), "wall": (time.perf_counter, "wall time")}
# Integer-to-integer conversion does not read the rounding mode; its rows pass this one.
UNREAD_MODE = "nearest-even"


@dataclass(frozen=True)
class Family:
    name: str
    key: str
    source_is_float: bool
    target_is_float: bool
    rounds: bool
    range_tests: bool

    def modes(self):
        return MODES if self.rounds else [None]

    def policies(self):
        return POLICIES if self.range_tests else [None]


FAMILIES = [
    Family("integer to integer", "int-int", False, False, rounds=False, range_tests=True),
    Family("float to integer", "float-int", True, False, rounds=True, range_tests=True),
    Family("integer to float", "int-float", False, True, rounds=True, range_tests=False),
    Family("float to float", "float-float", True, True, rounds=True, range_tests=True),
]


def family_of(source, target):
    return next(f for f in FAMILIES if f.source_is_float == (source in FLOATS)
                and f.target_is_float == (target in FLOATS))


@dataclass
class Row:
    source: str
    target: str
    mode: str | None      # None: the family does not read a rounding mode
    policy: str | None    # None: no policy (out-of-range values would be errors)
    numpy_s: float = math.nan
    copy_s: float = math.nan
    ours_s: dict = field(default_factory=dict)  # module label -> median seconds
    survey_s: dict = field(default_factory=dict)  # module label -> median seconds of its survey
    mapped_s: dict = field(default_factory=dict)  # the same with a one-entry map (--map)

    @property
    def family(self):
        return family_of(self.source, self.target)

    @property
    def label(self):
        return f"{self.source} -> {self.target}, {self.mode or '-'}, {self.policy or 'none'}"

    def vs_numpy(self, module):
        return self.ours_s[module] / self.numpy_s

    def vs_copy(self, module):
        return self.ours_s[module] / self.copy_s

    def survey_vs_cast(self, module):
        """The survey of the row's arguments against cast_array_into of the same row."""
        return self.survey_s.get(module, math.nan) / self.ours_s[module]
    def mapped_vs_unmapped(self, module):
        return self.mapped_s[module] / self.ours_s[module]


def limits(name):
    if name in INTEGERS:
        info = np.iinfo(name)
        return int(info.min), int(info.max)
    info = np.finfo(name)
    return float(info.min), float(info.max)


def value_range(source, target):
    """The interval every value of the pair's data lies in: the values the target holds under
    every rounding mode, within the source's finite range."""
    (s_lo, s_hi), (t_lo, t_hi) = limits(source), limits(target)
    if source in INTEGERS:
        if target in INTEGERS:
            return max(s_lo, t_lo), min(s_hi, t_hi)
        # Stay clear of the float16 overflow threshold under every mode.
        return max(s_lo, math.ceil(t_lo * 0.99)), min(s_hi, math.floor(t_hi * 0.99))
    return max(s_lo, t_lo) * 0.99, min(s_hi, t_hi) * 0.99


def make_source(source, target, n, rng):
    lo, hi = value_range(source, target)
    small = n // 4
    parts = []
    for count, (a, b) in ((n - small, (lo, hi)), (small, (max(lo, -1000), min(hi, 1000)))):
        if source in INTEGERS:
            parts.append(rng.integers(a, b, size=count, dtype=source, endpoint=True))
        else:
            u = rng.random(count)
            # a * (1 - u) + b * u cannot overflow where b - a would (float64 to float64).
            parts.append((a * (1 - u) + b * u).astype(source))
    return rng.permutation(np.concatenate(parts))


def load_modules(specs):
    """Label -> module: the installed `_tarnwell`, or each LABEL=PATH given on the command line
    (a built extension file; every one is its own module object in this process)."""
    if not specs:
        import _tarnwell
        return {"tarnwell": _tarnwell}
    modules = {}
    for spec in specs:
        label, _, path = spec.partition("=")
        # The labels name CSV columns beside "numpy_s" and "copy_s".
        if not path or label in modules or label in ("numpy", "copy"):
            sys.exit(f"--module wants distinct LABEL=PATH (labels other than numpy and copy), got {spec!r}")
        module_spec = importlib.util.spec_from_file_location("_tarnwell", path)
        if module_spec is None:
            sys.exit(f"--module: {path} is not an extension module file")
        module = importlib.util.module_from_spec(module_spec)
        module_spec.loader.exec_module(module)
        modules[label] = module
    return modules


def select_rows(args):
    rows = []
    for source in TYPES:
        for target in TYPES:
            family = family_of(source, target)
            pair = f"{source}->{target}"
            if args.family and family.key not in args.family:
                continue
            if args.pair and not any(fnmatch.fnmatchcase(pair, p.replace(":", "->")) for p in args.pair):
                continue
            for mode in family.modes():
                if args.mode and mode is not None and mode not in args.mode:
                    continue
                for policy in family.policies():
                    if args.policy and (policy or "none") not in args.policy:
                        continue
                    rows.append(Row(source, target, mode, policy))
    return rows


def interleaved_medians(runs, repeats, shuffle, clock):
    """Median seconds of each run over `repeats` rounds. Each round times every run once, in a
    shuffled order; each timed call directly follows an untimed call of the same run, so every
    run is timed with its own arrays as warm in the caches as they fit, whatever ran before."""
    samples = [[] for _ in runs]
    order = list(range(len(runs)))
    gc_was_enabled = gc.isenabled()
    gc.disable()
    try:
        for _ in range(repeats):
            shuffle(order)
            for i in order:
                runs[i]()
                start = clock()
                runs[i]()
                samples[i].append(clock() - start)
    finally:
        if gc_was_enabled:
            gc.enable()
    return [statistics.median(s) for s in samples]


def one_entry_map(src, target):
    """A map whose key, one of the data's values, is put at every hundredth element."""
    key = src[0].item()
    src[::100] = src[0]
    return [(key, math.nan if target in FLOATS else 0)]


def measure_pair(rows, modules, n, repeats, clock, rng, copy_buffers, with_map=False):
    source, target = rows[0].source, rows[0].target
    src = make_source(source, target, n, rng)
    scalar_map = one_entry_map(src, target) if with_map else None
    out = np.zeros(n, dtype=target)
    half = (src.nbytes + out.nbytes) // 2
    if half not in copy_buffers:
        copy_buffers[half] = (np.ones(half, dtype=np.uint8), np.zeros(half, dtype=np.uint8))
    copy_from, copy_to = copy_buffers[half]

    def numpy_cast():
        np.copyto(out, src, casting="unsafe")

    # The data are meant to be in range under every mode the rows use, so that no row times
    # an error path; a conversion with no policy shows it, also for rows with a policy.
    for mode in {row.mode or UNREAD_MODE for row in rows}:
        for module in modules.values():
            try:
                module.cast_array_into(src, out, rounding_mode=mode)
            except ValueError as error:
                sys.exit(f"{source} -> {target}, {mode}: the benchmark's data raised {error}")

    runs, owners = [numpy_cast, lambda: np.copyto(copy_to, copy_from)], []
    for row in rows:
        kwargs = {"rounding_mode": row.mode or UNREAD_MODE}
        if row.policy is not None:
            kwargs["out_of_range_mode"] = row.policy
        for label, module in modules.items():
            runs.append(lambda cast=module.cast_array_into, kwargs=kwargs: cast(src, out, **kwargs))
            owners.append((row, label, row.ours_s))
            # Builds from before the survey have no survey entry; their column stays empty.
            if hasattr(module, "_survey"):
                runs.append(lambda survey=module._survey, kwargs=kwargs: survey(src, target_dtype=target, **kwargs))
                owners.append((row, label, row.survey_s))
            if scalar_map is not None:
                mapped = dict(kwargs, scalar_map_entries=scalar_map)
                runs.append(lambda cast=module.cast_array_into, kwargs=mapped: cast(src, out, **kwargs))
                owners.append((row, label, row.mapped_s))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        medians = interleaved_medians(runs, repeats, random.Random(len(runs)).shuffle, clock)
    for row in rows:
        row.numpy_s, row.copy_s = medians[0], medians[1]
    for (row, label, column), seconds in zip(owners, medians[2:]):
        column[label] = seconds


def geometric_mean(values):
    return math.exp(statistics.fmean(math.log(v) for v in values))


def summary_line(title, rows, module):
    ratios = [r.vs_numpy(module) for r in rows]
    worst = max(rows, key=lambda r: r.vs_numpy(module))
    return (f"{title:22} {len(rows):4} rows  geomean {geometric_mean(ratios):5.2f}x NumPy, "
            f"{geometric_mean([r.vs_copy(module) for r in rows]):5.2f}x copy; "
            f"{sum(x > 2 for x in ratios):3} above 2x, {sum(x <= 1 for x in ratios):3} at most 1x; "
            f"worst {worst.label}: {worst.vs_numpy(module):.2f}x")


def print_row_header(modules):
    columns = "".join(f" {label[:9]:>9}" for label in modules)
    ratios = "".join(f" {label[:8] + '/np':>11} {label[:8] + '/cp':>11} {'survey/' + label[:4]:>11}"
                     for label in modules)
    print(f"{'source -> target, mode, policy':50}{columns} {'numpy':>9} {'copy':>9}{ratios}", flush=True)


def print_row(row, modules):
    times = "".join(f" {row.ours_s[label] * 1e3:7.3f}ms" for label in modules)
    ratios = "".join(f" {row.vs_numpy(label):10.2f}x {row.vs_copy(label):10.2f}x {row.survey_vs_cast(label):10.2f}x"
                     for label in modules)
    print(f"{row.label:50}{times} {row.numpy_s * 1e3:7.3f}ms {row.copy_s * 1e3:7.3f}ms{ratios}", flush=True)


def survey_line(title, rows, module):
    ratios = [r.survey_vs_cast(module) for r in rows]
    if any(math.isnan(x) for x in ratios):
        return f"{title:22} {len(rows):4} rows  (no survey entry)"
    worst = max(rows, key=lambda r: r.survey_vs_cast(module))
    return (f"{title:22} {len(rows):4} rows  survey geomean {geometric_mean(ratios):5.2f}x cast_array_into; "
            f"{sum(x > 1.5 for x in ratios):3} above 1.5x; worst {worst.label}: {worst.survey_vs_cast(module):.2f}x")


def print_summary(rows, modules):
    for label in modules:
        print(f"\n== {label} / NumPy unchecked cast (and / copy of the same bytes)")
        for family in FAMILIES:
            members = [r for r in rows if r.family == family]
            if members:
                print(summary_line(family.name, members, label))
        print(summary_line("all", rows, label))
        print(f"\n== {label} survey / its cast_array_into of the same row")
        for family in FAMILIES:
            members = [r for r in rows if r.family == family]
            if members:
                print(survey_line(family.name, members, label))
        print(survey_line("all", rows, label))
        print(f"\n== ten worst rows of {label}")
        for row in sorted(rows, key=lambda r: r.vs_numpy(label), reverse=True)[:10]:
            print(f"{row.label:50} {row.vs_numpy(label):7.2f}x NumPy {row.vs_copy(label):7.2f}x copy")


def print_map_column(rows, modules):
    """Each row's time with a one-entry map over its time without, per family."""
    for label in modules:
        print(f"\n== {label}: with a one-entry map hit by 1 % of the data / without a map")
        groups = [(f.name, [r for r in rows if r.family == f]) for f in FAMILIES] + [("all", rows)]
        for title, members in groups:
            if not members:
                continue
            ratios = [r.mapped_vs_unmapped(label) for r in members]
            worst = max(members, key=lambda r: r.mapped_vs_unmapped(label))
            print(f"{title:22} {len(members):4} rows  geomean {geometric_mean(ratios):5.2f}x, "
                  f"{sum(x > 1.5 for x in ratios):3} above 1.5x; worst {worst.label}: "
                  f"{worst.mapped_vs_unmapped(label):.2f}x")


def print_comparison(rows, modules):
    """The per-family figures of every module side by side, for rows timed in the same rounds."""
    print("\n== side by side: geometric mean / NumPy, rows above 2x, rows at most 1x, worst")
    print(f"{'':22} {'rows':>4}" + "".join(f" | {label[:30]:30}" for label in modules))
    groups = [(f.name, [r for r in rows if r.family == f]) for f in FAMILIES] + [("all", rows)]
    for title, members in groups:
        if not members:
            continue
        cells = []
        for label in modules:
            ratios = [r.vs_numpy(label) for r in members]
            cells.append(f"{geometric_mean(ratios):5.2f}x {sum(x > 2 for x in ratios):3} "
                         f"{sum(x <= 1 for x in ratios):3} {max(ratios):7.2f}x")
        print(f"{title:22} {len(members):4}" + "".join(f" | {cell:30}" for cell in cells))


def cpu_description():
    model, flags = platform.processor() or platform.machine(), set()
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                key, _, value = line.partition(":")
                if key.strip() == "model name" and model == (platform.processor() or platform.machine()):
                    model = value.strip()
                elif key.strip() in ("flags", "Features") and not flags:
                    flags = set(value.split())
    except OSError:
        pass
    levels = [name for name, needs in (("AVX-512", {"avx512f", "avx512bw", "avx512vl"}),
                                       ("AVX2+F16C", {"avx2", "f16c"}), ("SSE4.1", {"sse4_1"}),
                                       ("NEON", {"asimd"})) if needs <= flags]
    return f"{model} ({levels[0] if levels else 'no vector level'})"


def metadata(args, modules):
    return {
        "date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
        "cpu": cpu_description(),
        "python": platform.python_version(),
        "numpy": np.__version__,
        "elements": args.size,
        "repeats": args.repeats,
        "clock": args.clock,
        "modules": {label: getattr(m, "__file__", "?") for label, m in modules.items()},
    }


def write_csv(path, rows, modules):
    with open(path, "w", newline="") as file:
        writer = csv.writer(file)
        writer.writerow(["family", "source", "target", "mode", "policy", "numpy_s", "copy_s"]
                        + [f"{label}_s" for label in modules] + [f"{label}_survey_s" for label in modules])
        for r in rows:
            writer.writerow([r.family.key, r.source, r.target, r.mode or "", r.policy or "none",
                             f"{r.numpy_s:.9f}", f"{r.copy_s:.9f}"] + [f"{r.ours_s[m]:.9f}" for m in modules]
                            + [f"{r.survey_s.get(m, math.nan):.9f}" for m in modules])


def write_json(path, rows, modules, meta):
    with open(path, "w") as file:
        json.dump({"meta": meta, "rows": [
            {"family": r.family.key, "source": r.source, "target": r.target, "mode": r.mode,
             "policy": r.policy or "none", "numpy_s": r.numpy_s, "copy_s": r.copy_s, "modules": r.ours_s,
             "surveys": r.survey_s, "mapped": r.mapped_s}
            for r in rows]}, file, indent=1)


def cell_value(rows, module, source, target, policy):
    """The worst (largest) ratio over the modes of one pair under one policy, or NaN."""
    ratios = [r.vs_numpy(module) for r in rows
              if r.source == source and r.target == target and r.policy == policy]
    return max(ratios) if ratios else math.nan


def read_json(path):
    with open(path) as file:
        data = json.load(file)
    rows = [Row(r["source"], r["target"], r["mode"], None if r["policy"] == "none" else r["policy"],
                r["numpy_s"], r["copy_s"], r["modules"], r.get("surveys", {}), r.get("mapped", {}))
            for r in data["rows"]]
    return data["meta"], rows


def draw_heatmap(path, rows, module, meta):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import Normalize

    # Log2 of the ratio on a fixed scale, 1/32x to 32x with 1x in the centre, so that runs
    # compare by colour; cells beyond it take the end colour and still show their number.
    norm = Normalize(vmin=-5.0, vmax=5.0)
    cmap = plt.get_cmap("RdBu_r").copy()
    cmap.set_bad("#e8e8e8")
    figure, axes = plt.subplots(1, 3, figsize=(21, 7.3), layout="constrained")
    for ax, policy in zip(axes, POLICIES):
        grid = np.array([[cell_value(rows, module, s, t, policy) for t in TYPES] for s in TYPES])
        image = ax.imshow(np.log2(grid), cmap=cmap, norm=norm)
        for i, j in np.ndindex(grid.shape):
            value = grid[i, j]
            if math.isnan(value):
                continue
            text = f"{value:.1f}" if value < 9.95 else f"{value:.0f}"
            dark = abs(norm(math.log2(value)) - 0.5) > 0.3
            ax.text(j, i, text, ha="center", va="center", fontsize=9,
                    color="white" if dark else "black")
        ax.set_xticks(range(len(TYPES)), TYPES, rotation=45, ha="right")
        ax.set_yticks(range(len(TYPES)), TYPES)
        ax.set_xlabel("target")
        ax.set_ylabel("source")
        # Lines between the integer and the float types mark the four families.
        for edge in (len(INTEGERS) - 0.5,):
            ax.axhline(edge, color="black", linewidth=1.2)
            ax.axvline(edge, color="black", linewidth=1.2)
        ax.set_title(f"policy: {policy or 'none'}", fontsize=13)
    ticks = list(range(-5, 6))
    bar = figure.colorbar(image, ax=axes, ticks=ticks, shrink=0.85, pad=0.01)
    bar.ax.set_yticklabels([f"{2 ** t}x" if t >= 0 else f"1/{2 ** -t}x" for t in ticks])
    bar.set_label(f"{module} time / NumPy time (log scale; blue faster, red slower)")
    figure.suptitle(
        f"{module} cast_array_into / NumPy np.copyto(casting='unsafe'): worst rounding mode of each "
        f"pair; blank: integer to float has no policy\n"
        f"{meta['elements']:,} in-range elements, medians of {meta['repeats']} interleaved runs "
        f"({CLOCKS[meta['clock']][1]}); {meta['cpu']}, NumPy {meta['numpy']}", fontsize=12)
    figure.savefig(path, dpi=90, bbox_inches="tight", pad_inches=0.15)
    plt.close(figure)


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--family", action="append", choices=[f.key for f in FAMILIES],
                        help="only this family (repeatable)")
    parser.add_argument("--pair", action="append", metavar="SRC:DST",
                        help="only pairs matching this pattern, e.g. float32:uint8, 'float64:*' (repeatable)")
    parser.add_argument("--mode", action="append", choices=MODES,
                        help="only this rounding mode (repeatable; integer-to-integer rows stay)")
    parser.add_argument("--policy", action="append", choices=["none", "clamp", "wrap"],
                        help="only this policy (repeatable)")
    parser.add_argument("--size", type=int, help="elements per array (default 10^6)")
    parser.add_argument("--repeats", type=int, help="interleaved rounds per pair (default 11, 3 with --quick)")
    parser.add_argument("--clock", choices=list(CLOCKS), default="cpu",
                        help="what a call's time is: this thread's CPU time (default) or wall time")
    parser.add_argument("--quick", action="store_true", help="a fast look: 3 rounds unless --repeats says otherwise")
    parser.add_argument("--seed", type=int, default=1, help="seed of the data (default 1)")
    parser.add_argument("--module", action="append", metavar="LABEL=PATH",
                        help="time this built extension file (repeatable) instead of the installed module")
    parser.add_argument("--csv", metavar="PATH", help="write every row to this CSV file")
    parser.add_argument("--json", metavar="PATH", help="write every row and the run's details to this JSON file")
    parser.add_argument("--heatmap", metavar="PATH",
                        help="draw the 11x11 heatmaps per policy into this PNG (LABEL inserted before "
                             ".png when several modules are timed)")
    parser.add_argument("--load", metavar="PATH",
                        help="measure nothing: summarise (and draw) the rows of an earlier --json file")
    parser.add_argument("--quiet", action="store_true", help="print only the summaries")
    parser.add_argument("--map", action="store_true",
                        help="also run every row with a one-entry map that 1 %% of the data hits")
    args = parser.parse_args()
    args.size = args.size or 1_000_000
    args.repeats = args.repeats or (3 if args.quick else 11)
    if args.size < 1 or args.repeats < 1:
        parser.error("--size and --repeats must be positive")
    return args


def measure(args, rows, modules, with_map=False):
    if not args.quiet:
        print_row_header(modules)
    rng = np.random.default_rng(args.seed)
    copy_buffers = {}
    for source in TYPES:
        for target in TYPES:
            group = [r for r in rows if r.source == source and r.target == target]
            if not group:
                continue
            measure_pair(group, modules, args.size, args.repeats, CLOCKS[args.clock][0], rng, copy_buffers,
                         with_map)
            if not args.quiet:
                for row in group:
                    print_row(row, modules)


def main():
    args = parse_args()
    rows = select_rows(args)
    if args.load:
        wanted = {(r.source, r.target, r.mode, r.policy) for r in rows}
        meta, loaded = read_json(args.load)
        rows = [r for r in loaded if (r.source, r.target, r.mode, r.policy) in wanted]
        modules = meta["modules"]
    else:
        modules = load_modules(args.module)
        meta = metadata(args, modules)
    if not rows:
        sys.exit("no row matches the filters")
    print(f"{len(rows)} rows, {meta['elements']:,} elements, medians of {meta['repeats']} interleaved rounds "
          f"({CLOCKS[meta['clock']][1]}); {meta['cpu']}; Python {meta['python']}, NumPy {meta['numpy']}",
          flush=True)
    started = time.perf_counter()
    if not args.load:
        measure(args, rows, modules, args.map)
    print_summary(rows, modules)
    if all(r.mapped_s for r in rows):
        print_map_column(rows, modules)
    if len(modules) > 1:
        print_comparison(rows, modules)
    print(f"\n{time.perf_counter() - started:.0f} s")
    if args.csv:
        write_csv(args.csv, rows, modules)
    if args.json:
        write_json(args.json, rows, modules, meta)
    if args.heatmap:
        for label in modules:
            path = args.heatmap if len(modules) == 1 else args.heatmap.replace(".png", f"_{label}.png")
            draw_heatmap(path, rows, label, meta)
            print(f"heatmap: {path}")

if __name__ == "__main__":
    main()
