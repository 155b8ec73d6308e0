"""Reads a NeXus file of the server back with h5py and compares it with the server's text tables of the
same frames.

Usage: check_server_nexus.py FILE cansas|nxdata AXIS_UNITS TABLE... (one text table per row, in order).
Opens the file as any reader would, with HDF5's file locking on, while the server may still write it.
Prints one line per problem and exits 1 when there is any.
"""
import sys

import h5py
import numpy as np

path, layout, units, tables = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
problems = []


def expect(condition, what):
    if not condition:
        problems.append(what)


def text(value):
    return value.decode() if isinstance(value, bytes) else str(value)


with h5py.File(path, "r") as f:
    entry = f[text(f.attrs["default"])]
    data = entry[text(entry.attrs["default"])]
    expect(text(data.attrs["signal"]) == "I", "signal")
    if layout == "cansas":
        expect(text(entry.attrs["canSAS_class"]) == "SASentry", "SASentry")
        expect(text(entry["definition"][()]) == "NXcanSAS", "definition")
        expect(text(data.attrs["canSAS_class"]) == "SASdata", "SASdata")
        expect([text(a) for a in data.attrs["I_axes"]] == [".", "Q"], "I_axes")
        expect(int(data.attrs["Q_indices"]) == 1, "Q_indices")
        axis, errors = data["Q"], data["Idev"]
        process = [g for g in entry.values() if isinstance(g, h5py.Group)
                   and text(g.attrs.get("canSAS_class", "")) == "SASprocess"][0]
    else:
        axis_name = [text(a) for a in data.attrs["axes"]][1]
        axis, errors = data[axis_name], data["I_errors"]
        process = entry["process"]
    expect(text(axis.attrs["units"]) == units, "axis units " + text(axis.attrs["units"]))
    expect(text(process["program"][()]) == "ombrix-server", "program")
    expect("poni_version" in text(process["poni"]["data"][()]), "PONI text in the process")
    expect(data["I"].shape[0] == len(tables), "%d rows for %d frames" % (data["I"].shape[0], len(tables)))
    expect(list(data["frame"][()]) == list(range(len(tables))), "frame numbers")
    sources = [text(s) for s in data["source"][()]]
    expect(all(s.endswith("::[%d]" % k) for k, s in enumerate(sources)), "sources " + str(sources))
    for k, table in enumerate(tables[: data["I"].shape[0]]):
        x, i, sigma = np.loadtxt(table, unpack=True)
        # The tables print x within 1e-4 of the bin spacing, and I and σ with 11 significant digits.
        expect(np.allclose(axis[()], x, rtol=0, atol=1e-4 * np.min(np.diff(x))), "axis of row %d" % k)
        expect(np.allclose(data["I"][k], i, rtol=1e-9, atol=0), "I of row %d" % k)
        expect(np.allclose(errors[k], sigma, rtol=1e-9, atol=0), "uncertainties of row %d" % k)

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
