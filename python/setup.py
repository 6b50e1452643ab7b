"""Builds kerv._kerv with the project's own CMake build.

The library's sources, flags and warnings are listed once, in the CMake
files; compiling them here again would be a second list to keep in step.
CMake is needed to build the project anyway, and it finds pybind11 through
the pybind11 package this script already imports, so the route works in a
fresh clone with no network:

    pip install --no-build-isolation ./python

The tree above this folder must be the kerv source tree (pip builds in
place from a local folder, so it is). Whatever a build makes goes to a
scratch folder outside it, so that `pip install ./python` and `pip wheel
./python` leave the checkout as they found it.
"""

from __future__ import annotations

import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pybind11
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent

# The build folders and the egg-info, for this run of setup.py alone (pip
# runs it once for each step); what it hands on is copied out before it ends.
SCRATCH = Path(tempfile.mkdtemp(prefix="kerv-python-build-"))
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)


def library_version() -> str:
    header = (ROOT / "include" / "kerv" / "kerv.h").read_text(encoding="utf-8")
    parts = [
        re.search(rf"#define KERV_VERSION_{part}\s+(\d+)", header)
        for part in ("MAJOR", "MINOR", "PATCH")
    ]
    if not all(parts):
        sys.exit(f"setup.py: no KERV_VERSION_MAJOR/MINOR/PATCH in {ROOT}/include/kerv/kerv.h")
    return ".".join(match.group(1) for match in parts if match)


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake",
            "-S",
            str(ROOT),
            "-B",
            str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DKERV_PYTHON=ON",
            "-DKERV_BUILD_TESTS=OFF",
            "-DKERV_BUILD_BENCH=OFF",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
        ]
        if shutil.which("cmake") is None:
            sys.exit("setup.py: cmake is needed to build kerv (apt-get install cmake)")
        subprocess.run(configure, check=True)
        jobs = [] if "CMAKE_BUILD_PARALLEL_LEVEL" in os.environ else ["-j4"]
        subprocess.run(["cmake", "--build", str(build), "--target", "_kerv", *jobs], check=True)
        target = Path(self.get_ext_fullpath(ext.name))
        built = build / "python" / "stage" / "kerv" / target.name
        if not built.is_file():
            sys.exit(f"setup.py: the build made no {built}")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=library_version(),
    ext_modules=[Extension("kerv._kerv", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={
        "build": {"build_base": str(SCRATCH / "build")},
        "egg_info": {"egg_base": str(SCRATCH)},
    },
)
