"""Runs the Python tests (CTest calls this): the test modules named on the
command line (e.g. test_results), or every test module beside this file.

Exits 77 (CTest's "skipped") with a message when Debian's Python packages or
the NetCDF support of the program are missing; otherwise runs the tests with
unittest.
"""

import importlib
import os
import subprocess
import sys
import unittest

NEEDED = {"numpy": "python3-numpy", "xarray": "python3-xarray", "netCDF4": "python3-netcdf4",
          "matplotlib": "python3-matplotlib", "PIL": "python3-pil", "dask": "python3-dask",
          "distributed": "python3-distributed"}


def main():
    missing = []
    for module, package in NEEDED.items():
        try:
            importlib.import_module(module)
        except ImportError:
            missing.append(package)
    if missing:
        print("skipped: the Python tests need Debian's %s (apt-get install %s)"
              % (", ".join(missing), " ".join(missing)))
        return 77
    plumex = os.environ.get("PLUMEX")
    if not plumex or not os.path.exists(plumex):
        print("skipped: set PLUMEX to the plumex program")
        return 77
    version = subprocess.run([plumex, "--version"], capture_output=True, text=True).stdout
    if " netcdf" not in version:
        print("skipped: this build of plumex has no NetCDF support (apt-get install libnetcdf-dev, then rebuild)")
        return 77
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, os.path.dirname(here))
    sys.path.insert(0, here)
    if sys.argv[1:]:
        suite = unittest.defaultTestLoader.loadTestsFromNames(sys.argv[1:])
    else:
        suite = unittest.defaultTestLoader.discover(here, pattern="test_*.py", top_level_dir=here)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
