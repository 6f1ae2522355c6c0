"""The model in this process, driven step by step through the Basic Model Interface (BMI 2.0).

    from plumex import Model
    with Model() as m:
        m.initialize("examples/injection_plume.dat")
        while m.get_current_time() < m.get_end_time():
            m.update()                          # one flow time step
            c = m.value("concentration")        # numpy array (rows, columns), mg/L
            ...
            m.set_value("well_rate", rates)     # takes effect from the next step

The methods are those of the BMI's Python base class (bmipy names them); arrays are flattened in the
grid's order (rows of the model grid, row IY = 1 first, column IX fastest). `value(name)` is a
copy in the grid's shape. The model is the shared library libplumex (C functions, loaded with
ctypes), found through the `library` argument, the environment variable PLUMEX_LIBRARY,
beside the program PLUMEX_EXE names (its folder, or PREFIX/lib of PREFIX/bin/plumex), build/libplumex.so of the source tree this package sits in, PREFIX/lib beside an installed program
PREFIX/bin/plumex on the PATH, or the system's library path.
Times are the model's seconds; lengths feet. docs/library.md lists the variables.
"""
import ctypes
import ctypes.util
import os
import shutil
from pathlib import Path

import numpy as np

# Kinds of failure, as the library names them: the program's exit statuses for a run that fails,
# and a call the model cannot take.
BAD_INPUT = 1
ITERATION_LIMIT = 2
MODEL_FAILURE = 3
BAD_CALL = 10

FILL_VALUE = 9.9692099683868690e+36  # nodes without a value (outside the transport subgrid, the aquifer)

_DTYPES = {"float64": np.float64, "float32": np.float32, "int32": np.int32}


class ModelError(RuntimeError):
    """A refused call or a failed run. `kind` is BAD_INPUT, ITERATION_LIMIT, MODEL_FAILURE or
    BAD_CALL; the message is the one the program prints for the same failure."""

    def __init__(self, message, kind):
        super().__init__(message)
        self.kind = kind


class LibraryNotFound(RuntimeError):
    """The shared library libplumex could not be found."""


def find_library(library=None):
    """The path of libplumex (str)."""
    if library:
        if Path(library).is_file():
            return str(Path(library).resolve())
        raise LibraryNotFound(f"the plumex library '{library}' is not a file")
    env = os.environ.get("PLUMEX_LIBRARY")
    if env:
        return find_library(env)
    # Beside the program the package runs (PLUMEX_EXE: a build folder, or PREFIX/bin of an install).
    exe = os.environ.get("PLUMEX_EXE")
    if exe and Path(exe).is_file():
        folder = Path(exe).resolve().parent
        for candidate in [folder / "libplumex.so"] + sorted(folder.parent.glob("lib*/libplumex.so")):
            if candidate.is_file():
                return str(candidate)
    here = Path(__file__).resolve().parent.parent.parent / "build" / "libplumex.so"
    if here.is_file():
        return str(here)
    # Installed: beside the program, PREFIX/bin/plumex and PREFIX/lib/libplumex.so.
    program = shutil.which("plumex")
    if program:
        prefix = Path(program).resolve().parent.parent
        for candidate in sorted(prefix.glob("lib*/libplumex.so")) + sorted(prefix.glob("lib/*/libplumex.so")):
            return str(candidate)
    found = ctypes.util.find_library("plumex")
    if found:
        return found
    raise LibraryNotFound("the plumex library was not found: build it (build/libplumex.so), install it, "
                          "or set PLUMEX_LIBRARY")


_c_int_p = ctypes.POINTER(ctypes.c_int)
_c_double_p = ctypes.POINTER(ctypes.c_double)
_SIGNATURES = {
    "plumex_new": (ctypes.c_void_p, []),
    "plumex_delete": (None, [ctypes.c_void_p]),
    "plumex_last_error": (ctypes.c_char_p, [ctypes.c_void_p]),
    "plumex_last_failure": (ctypes.c_int, [ctypes.c_void_p]),
    "plumex_initialize": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p]),
    "plumex_initialize_text": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p]),
    "plumex_update": (ctypes.c_int, [ctypes.c_void_p]),
    "plumex_update_until": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_double]),
    "plumex_finalize": (ctypes.c_int, [ctypes.c_void_p]),
    "plumex_get_component_name": (ctypes.c_char_p, [ctypes.c_void_p]),
    "plumex_get_input_var_names": (ctypes.c_char_p, [ctypes.c_void_p]),
    "plumex_get_output_var_names": (ctypes.c_char_p, [ctypes.c_void_p]),
    "plumex_get_input_item_count": (ctypes.c_int, [ctypes.c_void_p, _c_int_p]),
    "plumex_get_output_item_count": (ctypes.c_int, [ctypes.c_void_p, _c_int_p]),
    "plumex_get_var_grid": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, _c_int_p]),
    "plumex_get_var_type": (ctypes.c_char_p, [ctypes.c_void_p, ctypes.c_char_p]),
    "plumex_get_var_units": (ctypes.c_char_p, [ctypes.c_void_p, ctypes.c_char_p]),
    "plumex_get_var_location": (ctypes.c_char_p, [ctypes.c_void_p, ctypes.c_char_p]),
    "plumex_get_var_itemsize": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, _c_int_p]),
    "plumex_get_var_nbytes": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, _c_int_p]),
    "plumex_get_current_time": (ctypes.c_int, [ctypes.c_void_p, _c_double_p]),
    "plumex_get_start_time": (ctypes.c_int, [ctypes.c_void_p, _c_double_p]),
    "plumex_get_end_time": (ctypes.c_int, [ctypes.c_void_p, _c_double_p]),
    "plumex_get_time_step": (ctypes.c_int, [ctypes.c_void_p, _c_double_p]),
    "plumex_get_time_units": (ctypes.c_char_p, [ctypes.c_void_p]),
    "plumex_get_value": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_size_t]),
    "plumex_get_value_ptr": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]),
    "plumex_get_value_at_indices": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p,
                                                   ctypes.c_size_t, ctypes.c_void_p, ctypes.c_int]),
    "plumex_set_value": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_size_t]),
    "plumex_set_value_at_indices": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p,
                                                   ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t]),
    "plumex_get_grid_rank": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int, _c_int_p]),
    "plumex_get_grid_size": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int, _c_int_p]),
    "plumex_get_grid_type": (ctypes.c_char_p, [ctypes.c_void_p, ctypes.c_int]),
    "plumex_get_grid_shape": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]),
    "plumex_get_grid_spacing": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]),
    "plumex_get_grid_origin": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]),
    "plumex_get_grid_x": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]),
    "plumex_get_grid_y": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]),
    "plumex_report_text": (ctypes.c_void_p, [ctypes.c_void_p, ctypes.POINTER(ctypes.c_size_t)]),
    "plumex_punch_text": (ctypes.c_void_p, [ctypes.c_void_p, ctypes.POINTER(ctypes.c_size_t)]),
    "plumex_results_bytes": (ctypes.c_void_p, [ctypes.c_void_p, ctypes.POINTER(ctypes.c_size_t)]),
    "plumex_warnings": (ctypes.c_char_p, [ctypes.c_void_p]),
    "plumex_get_records": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p),
                                          ctypes.POINTER(ctypes.c_size_t)]),
    "plumex_records_shape": (ctypes.c_int, [ctypes.c_void_p, _c_int_p, _c_int_p, _c_int_p]),
}

# The run's records (records = memory): name, type, and whether a record holds a map ("map"), a
# value a well ("wells") or one value ("one"); the wells' initial values are one a well.
_RECORDS = (("time", np.float64, "one"), ("head", np.float64, "map"), ("concentration", np.float32, "map"),
            ("observation_time", np.float32, "one"), ("observation_head", np.float32, "wells"),
            ("observation_concentration", np.float32, "wells"), ("initial_observation_head", np.float64, None),
            ("initial_observation_concentration", np.float32, None))

_loaded = {}


def _load(path):
    """The library at `path` with the signatures of its functions (loaded once per path)."""
    lib = _loaded.get(path)
    if lib is None:
        lib = ctypes.CDLL(path)
        for name, (restype, argtypes) in _SIGNATURES.items():
            f = getattr(lib, name)
            f.restype = restype
            f.argtypes = argtypes
        _loaded[path] = lib
    return lib


class Model:
    """One model of the library: its own state, its own files. Calls on one model are not to be made
    from two threads at once; separate models run side by side in threads."""

    def __init__(self, library=None):
        self._lib = _load(find_library(library))
        self._m = self._lib.plumex_new()
        if not self._m:
            raise MemoryError("cannot make a plumex model")

    # ---- plumbing -----------------------------------------------------------------------------
    def _handle(self):
        if self._m is None:
            raise ModelError("the model has been released", BAD_CALL)
        return self._m

    def _check(self, status):
        if status != 0:
            raise ModelError(self._lib.plumex_last_error(self._m).decode("utf-8", "replace"),
                             self._lib.plumex_last_failure(self._m))

    def _text(self, value):
        if value is None:
            self._check(1)
        return value.decode("utf-8", "replace")

    def _int(self, fn, *args):
        out = ctypes.c_int()
        self._check(fn(self._handle(), *args, ctypes.byref(out)))
        return out.value

    def _double(self, fn):
        out = ctypes.c_double()
        self._check(fn(self._handle(), ctypes.byref(out)))
        return out.value

    def _buffer(self, name, array, count):
        """`array` checked as a writable or readable contiguous buffer of the variable's type."""
        dtype = np.dtype(_DTYPES[self.get_var_type(name)])
        if not isinstance(array, np.ndarray):
            raise TypeError(f"{name}: expected a numpy array of {dtype.name}")
        if array.dtype != dtype:
            raise ModelError(f"{name} holds {dtype.name} values, the array {array.dtype.name}", BAD_CALL)
        if not array.flags["C_CONTIGUOUS"]:
            raise ModelError(f"{name}: the array must be contiguous", BAD_CALL)
        if array.size != count:
            raise ModelError(f"{name}: the array holds {array.size} values, {count} are needed", BAD_CALL)
        return array

    # ---- control --------------------------------------------------------------------------------
    def initialize(self, config_file):
        """Reads the deck (or the configuration file, a name ending in .cfg) and places the initial
        particles; the model then stands at time 0 before its first flow time step."""
        self._check(self._lib.plumex_initialize(self._handle(), os.fsencode(config_file)))

    def initialize_text(self, deck_text, config=""):
        """The same for a deck held in memory (str, or bytes as in a deck file): `config` holds the
        configuration's lines as text (default options when empty), as in a configuration file;
        there `deck = NAME` only names the deck for the results file, `folder = PATH` is where
        relative names start (else the current folder), `report_name = NAME` the report's name the
        results file records, and `results = memory` keeps the results file in memory
        (`results_bytes`). Nothing is written that the configuration does not name."""
        data = deck_text.encode("latin-1") if isinstance(deck_text, str) else bytes(deck_text)
        self._check(self._lib.plumex_initialize_text(self._handle(), data, len(data), config.encode()))

    def update(self):
        """Advances one flow time step: heads, velocities, every particle move of the step."""
        self._check(self._lib.plumex_update(self._handle()))

    def update_until(self, time):
        """Advances whole steps until the model time reaches `time` (s); the end time or beyond runs
        the run to its end."""
        self._check(self._lib.plumex_update_until(self._handle(), float(time)))

    def finalize(self):
        """Ends the run where it stands and closes its files. A second call does nothing."""
        self._check(self._lib.plumex_finalize(self._handle()))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.finalize()
        return False

    def __del__(self):
        if getattr(self, "_m", None) is not None:
            self._lib.plumex_delete(self._m)
            self._m = None

    # ---- model information ----------------------------------------------------------------------
    def get_component_name(self):
        return self._text(self._lib.plumex_get_component_name(self._handle()))

    def get_input_item_count(self):
        return self._int(self._lib.plumex_get_input_item_count)

    def get_output_item_count(self):
        return self._int(self._lib.plumex_get_output_item_count)

    def get_input_var_names(self):
        return tuple(self._text(self._lib.plumex_get_input_var_names(self._handle())).split("\n"))

    def get_output_var_names(self):
        return tuple(self._text(self._lib.plumex_get_output_var_names(self._handle())).split("\n"))

    # ---- variable information -------------------------------------------------------------------
    def get_var_grid(self, name):
        return self._int(self._lib.plumex_get_var_grid, name.encode())

    def get_var_type(self, name):
        return self._text(self._lib.plumex_get_var_type(self._handle(), name.encode()))

    def get_var_units(self, name):
        return self._text(self._lib.plumex_get_var_units(self._handle(), name.encode()))

    def get_var_itemsize(self, name):
        return self._int(self._lib.plumex_get_var_itemsize, name.encode())

    def get_var_nbytes(self, name):
        return self._int(self._lib.plumex_get_var_nbytes, name.encode())

    def get_var_location(self, name):
        return self._text(self._lib.plumex_get_var_location(self._handle(), name.encode()))

    # ---- time (s) ---------------------------------------------------------------------------------
    def get_current_time(self):
        return self._double(self._lib.plumex_get_current_time)

    def get_start_time(self):
        return self._double(self._lib.plumex_get_start_time)

    def get_end_time(self):
        return self._double(self._lib.plumex_get_end_time)

    def get_time_step(self):
        return self._double(self._lib.plumex_get_time_step)

    def get_time_units(self):
        return self._text(self._lib.plumex_get_time_units(self._handle()))

    # ---- values -----------------------------------------------------------------------------------
    def _count(self, name):
        return self.get_var_nbytes(name) // self.get_var_itemsize(name)

    def get_value(self, name, dest):
        """Copies the variable into the 1-D array `dest` (its type and size) and returns it."""
        dest = self._buffer(name, dest, self._count(name))
        self._check(self._lib.plumex_get_value(self._handle(), name.encode(), dest.ctypes.data, dest.nbytes))
        return dest

    def get_value_ptr(self, name):
        """A numpy view of the model's own storage of a scalar variable (shape (1,)); the grids have
        none (they are kept with a border of zero nodes): use get_value or value."""
        ptr = ctypes.c_void_p()
        self._check(self._lib.plumex_get_value_ptr(self._handle(), name.encode(), ctypes.byref(ptr)))
        ctype = {"float64": ctypes.c_double, "float32": ctypes.c_float, "int32": ctypes.c_int32}
        buf = (ctype[self.get_var_type(name)] * 1).from_address(ptr.value)
        return np.ctypeslib.as_array(buf)

    def get_value_at_indices(self, name, dest, inds):
        inds = np.ascontiguousarray(inds, dtype=np.int32)
        dest = self._buffer(name, dest, inds.size)
        self._check(self._lib.plumex_get_value_at_indices(self._handle(), name.encode(), dest.ctypes.data,
                                                          dest.nbytes, inds.ctypes.data, inds.size))
        return dest

    def set_value(self, name, src):
        """Sets the whole variable from `src` (any shape of the right size; converted to its type).
        Takes effect from the next flow time step; docs/library.md says what each change means."""
        src = np.ascontiguousarray(src, dtype=_DTYPES[self.get_var_type(name)]).ravel()
        src = self._buffer(name, src, self._count(name))
        self._check(self._lib.plumex_set_value(self._handle(), name.encode(), src.ctypes.data, src.nbytes))

    def set_value_at_indices(self, name, inds, src):
        inds = np.ascontiguousarray(inds, dtype=np.int32).ravel()
        src = np.ascontiguousarray(src, dtype=_DTYPES[self.get_var_type(name)]).ravel()
        src = self._buffer(name, src, inds.size)
        self._check(self._lib.plumex_set_value_at_indices(self._handle(), name.encode(), inds.ctypes.data,
                                                          inds.size, src.ctypes.data, src.nbytes))

    def value(self, name):
        """A copy of the variable in its grid's shape: (rows, columns) on the flow grid, one value per
        observation well, a 0-d array for a scalar."""
        grid = self.get_var_grid(name)
        out = self.get_value(name, np.empty(self._count(name), dtype=_DTYPES[self.get_var_type(name)]))
        if self.get_grid_type(grid) == "uniform_rectilinear":
            return out.reshape(self.get_grid_shape(grid, np.empty(2, dtype=np.int32)))
        if self.get_grid_type(grid) == "scalar":
            return out.reshape(())
        return out

    # ---- grids ------------------------------------------------------------------------------------
    def get_grid_rank(self, grid):
        return self._int(self._lib.plumex_get_grid_rank, int(grid))

    def get_grid_size(self, grid):
        return self._int(self._lib.plumex_get_grid_size, int(grid))

    def get_grid_type(self, grid):
        return self._text(self._lib.plumex_get_grid_type(self._handle(), int(grid)))

    def _fill(self, fn, grid, out, dtype, count):
        out = np.asarray(out)
        if out.dtype != dtype or out.size < count or not out.flags["C_CONTIGUOUS"]:
            raise ModelError(f"grid {grid}: the array must be {count} contiguous {np.dtype(dtype).name}", BAD_CALL)
        self._check(fn(self._handle(), int(grid), out.ctypes.data))
        return out

    def get_grid_shape(self, grid, shape):
        """Rows, then columns."""
        return self._fill(self._lib.plumex_get_grid_shape, grid, shape, np.int32, 2)

    def get_grid_spacing(self, grid, spacing):
        """YDEL, then XDEL (ft)."""
        return self._fill(self._lib.plumex_get_grid_spacing, grid, spacing, np.float64, 2)

    def get_grid_origin(self, grid, origin):
        """Node (1,1): y, then x (ft), measured from the grid's top left corner."""
        return self._fill(self._lib.plumex_get_grid_origin, grid, origin, np.float64, 2)

    def get_grid_x(self, grid, x):
        n = self.get_grid_shape(grid, np.empty(2, np.int32))[1] if grid == 0 else self.get_grid_size(grid)
        return self._fill(self._lib.plumex_get_grid_x, grid, x, np.float64, n)

    def get_grid_y(self, grid, y):
        n = self.get_grid_shape(grid, np.empty(2, np.int32))[0] if grid == 0 else self.get_grid_size(grid)
        return self._fill(self._lib.plumex_get_grid_y, grid, y, np.float64, n)

    def get_grid_z(self, grid, z):
        raise NotImplementedError("the model is two-dimensional: its grids have no z")

    def get_grid_node_count(self, grid):
        raise NotImplementedError("get_grid_node_count belongs to unstructured grids")

    def get_grid_edge_count(self, grid):
        raise NotImplementedError("get_grid_edge_count belongs to unstructured grids")

    def get_grid_face_count(self, grid):
        raise NotImplementedError("get_grid_face_count belongs to unstructured grids")

    def get_grid_edge_nodes(self, grid, edge_nodes):
        raise NotImplementedError("get_grid_edge_nodes belongs to unstructured grids")

    def get_grid_face_edges(self, grid, face_edges):
        raise NotImplementedError("get_grid_face_edges belongs to unstructured grids")

    def get_grid_face_nodes(self, grid, face_nodes):
        raise NotImplementedError("get_grid_face_nodes belongs to unstructured grids")

    def get_grid_nodes_per_face(self, grid, nodes_per_face):
        raise NotImplementedError("get_grid_nodes_per_face belongs to unstructured grids")

    # ---- beyond the interface ----------------------------------------------------------------------
    def _bytes(self, fn):
        size = ctypes.c_size_t()
        ptr = fn(self._handle(), ctypes.byref(size))
        return ctypes.string_at(ptr, size.value) if size.value else b""

    @property
    def report_text(self):
        """The report written so far (bytes, lines ending CR LF) when it is kept in memory (a deck
        given alone); empty when it goes to a file."""
        return self._bytes(self._lib.plumex_report_text)

    @property
    def punch_text(self):
        """The punch file written so far, when it is kept in memory."""
        return self._bytes(self._lib.plumex_punch_text)

    @property
    def results_bytes(self):
        """The results file made in memory (`results = memory`), bytes: there once the run has
        ended, also after finalize (after a failed run, the file the program keeps under its
        incomplete name); empty before, and when it goes to a file.
        `plumex.results.open_results_bytes` opens it as a Dataset."""
        return self._bytes(self._lib.plumex_results_bytes)

    def records(self):
        """The run's records kept in memory (`records = memory` in the configuration): a dict of
        numpy arrays (copies), with the results file's fill values (9.969e36) where it has them:
        "time" (s, the start and the end of every flow time step), "head" (ft) and "concentration"
        (record, row, column), "observation_time" (s), "observation_head" and
        "observation_concentration" (record, well), "initial_observation_head" and
        "initial_observation_concentration" (well). Kept after finalize; empty arrays when the
        configuration did not ask for them."""
        rows, columns, wells = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        self._check(self._lib.plumex_records_shape(self._handle(), ctypes.byref(rows), ctypes.byref(columns),
                                                   ctypes.byref(wells)))
        out = {}
        for name, dtype, kind in _RECORDS:
            ptr, size = ctypes.c_void_p(), ctypes.c_size_t()
            self._check(self._lib.plumex_get_records(self._handle(), name.encode(), ctypes.byref(ptr),
                                                     ctypes.byref(size)))
            a = np.frombuffer(ctypes.string_at(ptr, size.value), dtype=dtype).copy() if size.value else \
                np.zeros(0, dtype)
            per = {"map": (rows.value, columns.value), "wells": (wells.value,)}.get(kind, ())
            if kind and kind != "one":
                n = int(np.prod(per))
                a = a.reshape((a.size // n if n else 0,) + per)
            out[name] = a
        return out

    def warnings(self):
        """The first deck's warnings (tuple of str), each as the program prints it after
        "warning: "; the library never prints them. With --strict among the options the first one
        refuses the deck instead."""
        text = self._text(self._lib.plumex_warnings(self._handle()))
        return tuple(text.split("\n")) if text else ()
