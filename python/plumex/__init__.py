"""plumex from Python: decks, runs and uncertainty ensembles.

    import plumex
    deck = plumex.Deck.read("examples/injection_plume.dat")
    deck["BETA"] = 25.0
    result = plumex.run(deck, "work/run1")
    result.dataset          # the results file as an xarray Dataset

plumex.Ensemble runs many changed copies of a deck on a Dask distributed cluster; plumex.summary
turns the ensemble into statistics and exceedance probabilities, plumex.ensemble_plot into plots.
plumex.Model is the model itself in this process (the shared library), driven step by step.
plumex.Calibration fits a deck's parameters to observed heads and concentrations (plumex.calibrate).
The program is found through PLUMEX_EXE, build/plumex of this source tree, or the PATH.
"""
from ._program import ProgramNotFound, find_program
from .deck import Deck, DeckError, DeckUnreadable, FieldDoesNotFit
from .distributions import LogNormal, Multiplier, Normal, Uniform, Values
from .run import RunResult, run


def __getattr__(name):
    # The ensemble pulls in Dask; it is imported when first asked for.
    if name == "Ensemble":
        from .ensemble import Ensemble
        return Ensemble
    # The model in this process (the shared library through ctypes), loaded when first asked for.
    if name in ("Model", "ModelError"):
        from . import model
        return getattr(model, name)
    if name == "Calibration":
        from .calibrate import Calibration
        return Calibration
    if name == "zone_budget":
        from .zones import zone_budget
        return zone_budget
    raise AttributeError(f"module 'plumex' has no attribute {name!r}")


__all__ = ["Deck", "DeckError", "DeckUnreadable", "FieldDoesNotFit", "RunResult", "run", "Ensemble", "Calibration",
           "Uniform", "Normal", "LogNormal", "Values", "Multiplier", "ProgramNotFound", "find_program", "Model",
           "ModelError", "zone_budget"]
