"""Reads a series file of the NeXus writer back with h5py and checks what NXcanSAS or NXdata readers need.

Usage: check_nexus.py FILE cansas|nxdata ROWS BINS. The writer's test fills I[r, b] = 10 r + b, the
uncertainties with half of it, the axis with 0.5 b, frame numbers 100 + r and sources "s<r>".
Prints one line per problem and exits 1 when there is any.
"""
import sys

import h5py
import numpy as np

path, layout, rows, bins = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
problems = []


def expect(condition, what):
    if not condition:
        problems.append(what)


def text(value):
    return value.decode() if isinstance(value, bytes) else str(value)


with h5py.File(path, "r") as f:
    cansas = layout == "cansas"
    entry_name = text(f.attrs["default"])
    entry = f[entry_name]
    expect(text(entry.attrs["NX_class"]) == "NXentry", "entry class")
    data = entry[text(entry.attrs["default"])]
    expect(text(data.attrs["NX_class"]) == "NXdata", "data class")
    expect(text(data.attrs["signal"]) == "I", "signal")
    if cansas:
        expect(text(entry.attrs["canSAS_class"]) == "SASentry", "SASentry")
        expect(text(entry.attrs["version"]) == "1.0", "version is the text 1.0")
        expect(text(entry["definition"][()]) == "NXcanSAS", "definition")
        expect(text(entry["title"][()]) == "sample A", "title")
        expect(text(entry["run"][()]) == "run 7", "run")
        expect(text(data.attrs["canSAS_class"]) == "SASdata", "SASdata")
        expect([text(a) for a in data.attrs["I_axes"]] == [".", "Q"], "I_axes")
        expect(int(data.attrs["Q_indices"]) == 1, "Q_indices")
        expect(text(data["I"].attrs["uncertainties"]) == "Idev", "I@uncertainties")
        axis, errors = data["Q"], data["Idev"]
        process = [g for g in entry.values() if isinstance(g, h5py.Group)
                   and text(g.attrs.get("canSAS_class", "")) == "SASprocess"]
        expect(len(process) == 1, "one SASprocess")
        process = process[0] if process else None
    else:
        expect([text(a) for a in data.attrs["axes"]] == ["frame", "q"], "axes")
        expect(int(data.attrs["frame_indices"]) == 0 and int(data.attrs["q_indices"]) == 1, "axis indices")
        axis, errors = data["q"], data["I_errors"]
        process = entry["process"]
    expect(text(axis.attrs["units"]) == "1/nm", "axis units")
    expect(text(data["I"].attrs["units"]) == "arbitrary", "I units")
    expect(text(errors.attrs["units"]) == "arbitrary", "uncertainty units")
    expect(data["I"].maxshape[0] is None and data["I"].chunks is not None, "I grows by rows")
    r, b = np.meshgrid(np.arange(rows), np.arange(bins), indexing="ij")
    expect(data["I"].shape == (rows, bins) and np.array_equal(data["I"][()], 10.0 * r + b), "I values")
    expect(errors.shape == (rows, bins) and np.array_equal(errors[()], (10.0 * r + b) / 2), "uncertainties")
    expect(np.array_equal(axis[()], 0.5 * np.arange(bins)), "axis values")
    expect(list(data["frame"][()]) == [100 + k for k in range(rows)], "frame numbers")
    expect([text(s) for s in data["source"][()]] == ["s%d" % k for k in range(rows)], "sources")
    if process is not None:
        expect(text(process["program"][()]) == "ombrix-test" and text(process["version"][()]) == "1.2", "program")
        expect(text(process["poni"]["data"][()]) == "Distance: 0.1\nWavelength: 1e-10", "PONI note")
        expect(text(process["poni"].attrs["NX_class"]) == "NXnote", "note class")

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
