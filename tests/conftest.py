"""Settings shared by the test modules."""

import os
import sys

# Tests that start a fresh interpreter run sys.executable. Under user-mode emulation
# (qemu-aarch64) the interpreter binary cannot be executed directly, so the runner names a
# launcher that starts the same interpreter through the emulator.
_launcher = os.environ.get("TARNWELL_PYTHON_LAUNCHER")
if _launcher:
    sys.executable = _launcher
