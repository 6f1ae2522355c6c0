"""Zone budgets from the cell-by-cell flows of a results file (``plumex --results FILE.nc
--results-flows``): the water each zone takes from wells, recharge, leakage and storage, and the
flows between zones across the faces of their nodes, by step."""

import numpy as np
import xarray as xr

TERMS = ("well", "recharge", "leakage", "storage")


def zone_budget(ds, zones):
    """The water budget of each zone of nodes and the flows between zones, by step.

    ``ds`` is a results file opened with :func:`plumex.results.open_results` (or xarray) from a run
    with ``--results-flows``; ``zones`` is an integer array of the grid's shape (y, x) giving each
    node's zone number (any integers; inactive nodes count in no zone whatever their number).

    Returns an xarray Dataset over ``time`` (the records with a flow solution; the others have no
    flows) and ``zone`` (the zone numbers in increasing order), rates in ft3/s signed as the
    hydraulic budget:

    - ``well``, ``recharge``: the wells' and the diffuse rates in the zone (positive withdraws,
      negative injects or recharges);
    - ``leakage``: through the confining bed into the zone (negative out);
    - ``storage``: released from storage in the zone in the step (negative taken in);
    - ``flow_between(time, zone_from, zone_to)``: the net flow from one zone into another across the
      faces where their nodes meet (antisymmetric: the flow from b to a is its negative);
    - ``inflow_from_zones``: the net flow into the zone from all the others;
    - ``residual``: leakage + storage - well - recharge + inflow_from_zones, zero within the head
      solver's tolerance.

    Summed over the zones, ``well`` + ``recharge`` is the run's net withdrawal rate and ``leakage``
    its net leakage rate; ``storage`` times the step length, summed over the steps, is the storage
    release of the hydraulic budget.
    """
    if "flow_right_face" not in ds:
        raise ValueError("the results file has no cell-by-cell flows: run plumex with --results-flows")
    z = np.asarray(zones)
    shape = (ds.sizes["y"], ds.sizes["x"])
    if z.shape != shape:
        raise ValueError("zones has the shape %s, the grid (y, x) %s" % (z.shape, shape))
    if not np.issubdtype(z.dtype, np.integer):
        raise ValueError("zones must hold integer zone numbers, not %s" % z.dtype)
    solved = ds["flow_solved"].values.astype(bool)
    sub = ds.isel(time=np.where(solved)[0])
    active = ds["inactive_mask"].values == 0
    numbers = np.unique(z[active])
    index = np.searchsorted(numbers, z)  # each node's position among the zone numbers

    def field(name):
        return np.nan_to_num(sub[name].transpose("time", "y", "x").values.astype(np.float64), nan=0.0)

    nt, nz = sub.sizes["time"], numbers.size
    out = {}
    for term in TERMS:
        values = field("flow_" + term)
        per_zone = np.zeros((nt, nz))
        for k in range(nz):
            per_zone[:, k] = values[:, (index == k) & active].sum(axis=1)
        out[term] = per_zone
    between = np.zeros((nt, nz, nz))
    # A face between nodes of two zones: its flow (positive toward the next column or row) goes
    # from the first node's zone into the second's.
    for name, first, second in (("flow_right_face", (slice(None), slice(None, -1)), (slice(None), slice(1, None))),
                                ("flow_lower_face", (slice(None, -1), slice(None)), (slice(1, None), slice(None)))):
        values = field(name)[(slice(None),) + first]
        a = index[first]
        b = index[second]
        meet = active[first] & active[second] & (a != b)
        for i, j in set(zip(a[meet].tolist(), b[meet].tolist())):
            across = values[:, meet & (a == i) & (b == j)].sum(axis=1)
            between[:, i, j] += across
            between[:, j, i] -= across
    inflow = between.sum(axis=1)
    residual = out["leakage"] + out["storage"] - out["well"] - out["recharge"] + inflow
    rate = {"units": "ft3 s-1"}
    data = {
        "well": (("time", "zone"), out["well"], dict(rate, long_name="well rate in the zone (positive withdraws)")),
        "recharge": (("time", "zone"), out["recharge"],
                     dict(rate, long_name="diffuse discharge in the zone (positive withdraws, negative recharges)")),
        "leakage": (("time", "zone"), out["leakage"],
                    dict(rate, long_name="leakage through the confining bed into the zone")),
        "storage": (("time", "zone"), out["storage"], dict(rate, long_name="water released from storage in the zone")),
        "flow_between": (("time", "zone_from", "zone_to"), between,
                         dict(rate, long_name="net flow from zone_from into zone_to across their nodes' faces")),
        "inflow_from_zones": (("time", "zone"), inflow, dict(rate, long_name="net flow into the zone from the others")),
        "residual": (("time", "zone"), residual,
                     dict(rate, long_name="leakage + storage - well - recharge + inflow_from_zones")),
    }
    coords = {"time": sub["time"], "zone": ("zone", numbers), "zone_from": ("zone_from", numbers),
              "zone_to": ("zone_to", numbers), "step_length": sub["step_length"]}
    return xr.Dataset(data, coords=coords)
