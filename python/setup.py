"""Builds the m4a package with the engine compiled in, from this source tree.

    /usr/bin/python3 -m pip install --no-build-isolation ./python

needs nothing beyond Debian's python3-setuptools, python3-pybind11 and g++.
"""

from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


ParallelCompile("M4A_BUILD_JOBS", default=8).install()

extension = Pybind11Extension(
    "m4a._m4a",
    ["src/bindings.cpp", *sorted(str(path) for path in (ROOT / "src").rglob("*.cpp"))],
    include_dirs=[str(ROOT / "include"), str(ROOT / "src")],
    define_macros=[("_FILE_OFFSET_BITS", "64")],
    cxx_std=17,
    # The C++ runtime linked in with its symbols kept private, as CMake builds it: faster to import.
    extra_link_args=["-static-libstdc++", "-static-libgcc", "-Wl,--exclude-libs,ALL"],
)

setup(
    name="m4a",
    version="1.6",
    description="Read and rewrite the tags of MPEG-4 audio files",
    packages=["m4a"],
    package_data={"m4a": ["py.typed", "*.pyi"]},
    ext_modules=[extension],
    cmdclass={"build_ext": build_ext},
    python_requires=">=3.9",
    zip_safe=False,
)
