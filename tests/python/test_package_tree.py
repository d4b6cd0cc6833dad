"""A built checkout keeps working after it moves: the modules find the bridge
library beside them, not in the build folder."""

import os
import shutil
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

# Imports every extension module of the moved tree, then checks that the
# bridge library the process loaded is the moved one.
IMPORT_ALL = """
import importlib, pathlib, sys
root = pathlib.Path(sys.argv[1])
names = sys.argv[2:]
for name in names:
    module = importlib.import_module(name)
    assert pathlib.Path(module.__file__).is_relative_to(root), (name, module.__file__)
maps = pathlib.Path("/proc/self/maps").read_text().splitlines()
files = {line.split(None, 5)[5] for line in maps if len(line.split(None, 5)) == 6}
bridges = {p for p in files if p.endswith("libnorvane_bridge.so")}
assert bridges and all(pathlib.Path(p).is_relative_to(root) for p in bridges), bridges
print(len(names))
"""


def _extension_modules(package):
    names = []
    for path in sorted(package.rglob("*.so")):
        if path.name.startswith("lib"):
            continue
        parts = path.relative_to(package.parent).with_name(path.name.split(".")[0]).parts
        names.append(".".join(parts))
    return names


def test_moved_checkout_imports_every_module(tmp_path):
    names = _extension_modules(ROOT / "norvane")
    assert names, "no extension module is built: build first (make build)"
    moved = tmp_path / "moved checkout"
    skip = shutil.ignore_patterns(".git", "__pycache__", "*.sqlite3", ".pytest_cache")
    # Build folders stay behind: the package tree alone must run.
    ignore = lambda folder, names: set(skip(folder, names)) | (  # noqa: E731
        {n for n in names if n.startswith("build")} if Path(folder) == ROOT else set())
    shutil.copytree(ROOT, moved, symlinks=True, ignore=ignore)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(moved)
    done = subprocess.run(["/usr/bin/python3", "-c", IMPORT_ALL, str(moved), *names], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str(len(names))
