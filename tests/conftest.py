"""Settings shared by the test modules."""

import os
import sys

# Tests that start a fresh interpreter run sys.executable. Under user-mode emulation
# (qemu-aarch64) the interpreter binary cannot be executed directly, so the runner names a
# launcher that starts the same interpreter through the emulator.
_launcher = os.environ.get("TARNWELL_PYTHON_LAUNCHER")
if _launcher:
    sys.executable = _launcher


def pytest_addoption(parser):
    parser.addoption(
        "--shard",
        metavar="K/N",
        help="run only every N-th collected test, starting with the K-th, so that N processes share one run",
    )


def _pair_of(item):
    """The (source, target) pair a parametrized test runs on, or None."""
    params = getattr(getattr(item, "callspec", None), "params", {})
    if "pair" in params:
        return tuple(params["pair"])
    if "src" in params and "dst" in params:
        return params["src"], params["dst"]
    return None


def pytest_collection_modifyitems(config, items):
    shard = config.getoption("--shard")
    if not shard:
        return
    k, n = (int(part) for part in shard.split("/"))
    if not 1 <= k <= n:
        raise ValueError(f"--shard {shard}: K must be from 1 to N")
    # The tests of one pair go to the same shard, every N-th pair in the order they first
    # appear: the model's results for a pair are cached and shared by all its tests. Other
    # tests are dealt out one by one, so that each shard gets its share of every module.
    pairs = {}
    others = 0
    shard_of = []
    for item in items:
        pair = _pair_of(item)
        if pair is None:
            shard_of.append(others % n)
            others += 1
        else:
            shard_of.append(pairs.setdefault(pair, len(pairs)) % n)
    kept = [item for item, s in zip(items, shard_of) if s == k - 1]
    config.hook.pytest_deselected(items=[item for item, s in zip(items, shard_of) if s != k - 1])
    items[:] = kept
