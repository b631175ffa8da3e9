"""Copies the built library and compiled codec into the package being built (see
pyproject.toml), so that an installed `import vuqra` needs neither PYTHONPATH nor VUQRA_LIB."""

import importlib.machinery
import os
import pathlib
import shutil

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = pathlib.Path(__file__).resolve().parent
BUILD_ENV = "VUQRA_BUILD_DIR"
LIBRARY = "libvuqra_ffi.so"


def build_folder() -> pathlib.Path:
    return pathlib.Path(os.environ.get(BUILD_ENV) or HERE.parents[1] / "build" / "ffi")


def built_files() -> list:
    """The library (required) and the codec built for this interpreter (when there is one)."""
    folder = build_folder()
    library = folder / LIBRARY
    if not library.is_file():
        raise SystemExit(f"vuqra: no {LIBRARY} in {folder}: build the library first "
                         f"(see README), or set {BUILD_ENV} to the folder that holds it")
    codecs = [folder / ("_codec" + s) for s in importlib.machinery.EXTENSION_SUFFIXES]
    return [library] + [c for c in codecs if c.is_file()][:1]


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        target = pathlib.Path(self.build_lib) / "vuqra"
        for path in built_files():
            shutil.copy2(path, target / path.name)


class BinaryDistribution(Distribution):
    """Carries a native library and extension, so the wheel is tagged for this platform."""

    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildWithLibrary}, distclass=BinaryDistribution)
