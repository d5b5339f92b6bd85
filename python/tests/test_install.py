"""The package installs without any download: with pip from a copy of the
source tree, and with cmake --install from the build tree."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import DEMO, PYTHON, SOURCE_DIR

USE_INSTALLED = r"""
import sys, m4a
from pathlib import Path
package = Path(m4a.__file__).parent
assert str(package).startswith(sys.argv[1]), package
assert (package / "py.typed").exists() and list(package.glob("*.pyi"))
with m4a.open(sys.argv[2]) as f:
    print(f.tags["title"])
"""


def _use(installed: Path) -> str:
    done = subprocess.run([PYTHON, "-c", USE_INSTALLED, str(installed), str(DEMO)], capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": str(installed)}, cwd=installed)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def test_pip_installs_from_the_source_tree(tmp_path):
    tree = tmp_path / "tree"
    for part in ("python", "src", "include"):
        shutil.copytree(SOURCE_DIR / part, tree / part, ignore=shutil.ignore_patterns("build", "*.egg-info"))
    target = tmp_path / "site"
    done = subprocess.run([PYTHON, "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-deps",
                           "--no-index", "--target", str(target), str(tree / "python")],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert _use(target) == "Demo Tone"


def test_cmake_install_puts_the_package_below_the_prefix(tmp_path):
    build = os.environ.get("M4A_BINARY_DIR")
    if not build:
        pytest.skip("M4A_BINARY_DIR (the CMake build tree) is not set; ctest sets it")
    prefix = tmp_path / "prefix"
    done = subprocess.run(["cmake", "--install", build, "--prefix", str(prefix), "--component", "python"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    (package,) = prefix.glob("lib/python3*/dist-packages/m4a")
    assert _use(package.parent) == "Demo Tone"
