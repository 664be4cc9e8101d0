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


def pytest_collection_modifyitems(config, items):
    shard = config.getoption("--shard")
    if not shard:
        return
    k, n = (int(part) for part in shard.split("/"))
    if not 1 <= k <= n:
        raise ValueError(f"--shard {shard}: K must be from 1 to N")
    # Every N-th test of the collected order, so that each shard gets its share of every
    # module and of every long parametrized table.
    kept = items[k - 1 :: n]
    config.hook.pytest_deselected(items=[item for i, item in enumerate(items) if i % n != k - 1])
    items[:] = kept
