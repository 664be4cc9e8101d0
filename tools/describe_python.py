"""Prints the interpreter, the processor and the NumPy version this interpreter runs with,
for the heading of a test suite. An argument is appended to the processor's name."""

import platform
import sys

import numpy

machine = {"x86_64": "x86-64", "amd64": "x86-64", "arm64": "aarch64"}.get(platform.machine().lower(), platform.machine())
processor = " ".join([machine] + sys.argv[1:])
version = "{}.{}".format(*sys.version_info[:2])
print(f"{platform.python_implementation()} {version}, {processor}, NumPy {numpy.__version__}")
