"""Builds the plvraster package: the extension over the engine's own
sources (the same files and flags as the CMake build) and the pure-Python
layer with the shipped data files.

    pip install ./python --no-build-isolation
"""

import glob
import os
import re
import shutil

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup
from setuptools.command.build_py import build_py

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)

# The version lives in one place: the CMake project.
with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
    version = re.search(r"project\(PLVRaster\s+VERSION\s+([0-9.]+)", f.read()).group(1)

with open(os.path.join(here, "tool_sources.txt"), encoding="utf-8") as f:
    tool_sources = [os.path.join(root, line.strip()) for line in f if line.strip() and not line.startswith("#")]
engine_sources = sorted(
    path
    for part in ("engine", "lookup", "pipeline", "panels", "resin", "mono")
    # With the subfolders, as the CMake build's recursive glob: the
    # instruction-set forms live in src/<part>/x86/.
    for path in glob.glob(os.path.join(root, "src", part, "**", "*.cpp"), recursive=True)
)

# The engine's files are compiled side by side; PLV_JOBS as for the tests.
ParallelCompile("PLV_JOBS", default=os.cpu_count() or 1).install()


class build_py_with_data(build_py):
    """Puts the shipped lookup files and process parameters in the package."""

    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "plvraster", "data")
        os.makedirs(target, exist_ok=True)
        for name in ("color.lut", "black.lut", "default.params"):
            shutil.copy(os.path.join(root, "data", name), target)


extension = Pybind11Extension(
    "plvraster._plvraster",
    [os.path.join(here, "src", "module.cpp")] + tool_sources + engine_sources,
    include_dirs=[os.path.join(root, "src"), os.path.join(root, "include"), os.path.join(root, "tools", "plvraster")],
    define_macros=[("PLVRASTER_BUILDING", None), ("PLVRASTER_VERSION", f'"{version}"')],
    # The panels must not depend on the compiler: no fused multiply-add
    # contraction, the same optimisation as the library's release build.
    extra_compile_args=["-O3", "-DNDEBUG", "-ffp-contract=off", "-fvisibility=hidden"],
    extra_link_args=["-pthread"],
    cxx_std=17,
)

setup(
    name="plvraster",
    version=version,
    description="The card printer's image processing: cards as NumPy arrays, engines as objects",
    packages=["plvraster"],
    package_dir={"plvraster": os.path.join("plvraster")},
    package_data={"plvraster": ["py.typed", "*.pyi"]},
    ext_modules=[extension],
    cmdclass={"build_ext": build_ext, "build_py": build_py_with_data},
    install_requires=["numpy"],
    python_requires=">=3.9",
    zip_safe=False,
)
