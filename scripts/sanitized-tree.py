"""Fails unless the package is imported from the given tree and the sanitizer
runtime is loaded: a sanitizer run must never test the normal build's modules."""

import importlib
import pathlib
import sys

tree = pathlib.Path(sys.argv[1]).resolve()
module = importlib.import_module("norvane.analysis.hedging.hedging")
where = pathlib.Path(module.__file__)
if not where.is_relative_to(tree):
    sys.exit(f"norvane's modules come from {where.parent}, not from {tree}")
loaded = pathlib.Path("/proc/self/maps").read_text()
if "libasan" not in loaded or "libnorvane_bridge.so" not in loaded:
    sys.exit("the sanitizer runtime or the bridge library is not loaded")
bridges = {line.split()[-1] for line in loaded.splitlines() if line.endswith("libnorvane_bridge.so")}
if not all(pathlib.Path(b).is_relative_to(tree) for b in bridges):
    sys.exit(f"the bridge library comes from {bridges}, not from {tree}")
print(f"modules from {tree}")
