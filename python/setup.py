"""Build step of the orvex package: copies the Orvex library into the package when one is at
hand, so that an installed package finds it beside itself.

Looked for, in this order: the file named by ORVEX_LIBRARY, then the tree's own build
(../build/lib/libOrvex.so). Without either the package is built without a library and finds
one at run time through ORVEX_LIBRARY or the system's loader.
"""

import os
import pathlib
import shutil

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = pathlib.Path(__file__).resolve().parent


def bundled_library():
    explicit = os.environ.get("ORVEX_LIBRARY")
    if explicit:
        return pathlib.Path(explicit)
    built = HERE.parent / "build" / "lib" / "libOrvex.so"
    return built if built.exists() else None


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        library = bundled_library()
        if library is None:
            print("orvex: no Orvex library bundled (set ORVEX_LIBRARY to bundle one)")
            return
        target = pathlib.Path(self.build_lib) / "orvex" / "libOrvex.so"
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(library, target)  # follows a versioned library's symlink
        print(f"orvex: bundled {library}")


setup(cmdclass={"build_py": BuildWithLibrary})
