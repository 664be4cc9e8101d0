"""The installed stubs: mypy finds tarnwell's and _tarnwell's types and reports misuse."""

import pathlib
import re
import subprocess
import sys

import pytest

pytestmark = pytest.mark.typecheck

USAGE = pathlib.Path(__file__).with_name("typecheck") / "usage.py"


def test_mypy_finds_the_stubs_and_reports_exactly_the_marked_mistakes(tmp_path):
    marked = {(number, code) for number, line in enumerate(USAGE.read_text().splitlines(), start=1)
              for code in re.findall(r"# error: \[([a-z-]+)\]", line)}
    checked = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir",
                              str(tmp_path), "--no-error-summary", "--show-error-codes", str(USAGE)],
                             capture_output=True, text=True)
    reported = [line for line in checked.stdout.splitlines() if ": error: " in line or ": note: " in line]
    found = {(int(line.split(":")[1]), re.search(r"\[([a-z-]+)\]$", line).group(1))
             for line in reported if ": error: " in line}
    assert (found, len(reported)) == (marked, len(marked)), checked.stdout + checked.stderr
