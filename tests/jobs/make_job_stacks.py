"""Writes the HDF5 stacks of the job tests with h5py and hdf5plugin, one step at a time.

Usage: make_job_stacks.py FOLDER STEP. Steps: "master" (s_master.h5 linking two data files, with a pixel
mask), "data1" and "data2" (its data files of 3 and 2 frames, bitshuffle+LZ4), "grow1" and "grow2" (g.h5, a
stack without master, created with 2 frames, then 2 more appended), "refs" (ref_NAME.npy: every frame as
float64, NaN where the pixel mask or the saturation value leaves a pixel out), "bad" (a damaged file and a
dataset of rank 1).
"""
import os
import sys

import h5py
import hdf5plugin
import numpy as np

folder, step = sys.argv[1], sys.argv[2]
ROWS, COLS = 40, 50
SATURATED = np.iinfo(np.uint32).max
MASKED = [(5, 5), (20, 30)]


def frame(k):
    i, j = np.mgrid[0:ROWS, 0:COLS]
    r = np.hypot(i - 20.0, j - 24.0)
    f = (100 * (k + 1) * (10 + 5 * np.cos(r / 2) + 0.05 * j)).astype(np.uint32)
    if k == 1:
        f[10, 12] = SATURATED
    return f


def series(name):
    # Frames of each stack in order: s (master, 5 frames over two data files) and g (4 frames).
    return {"s": [0, 1, 2, 3, 4], "g": [5, 6, 7, 8]}[name]


def path(name):
    return os.path.join(folder, name)


def write_data(name, ks):
    with h5py.File(path(name), "w") as f:
        f.create_dataset("entry/data/data", data=np.stack([frame(k) for k in ks]), chunks=(1, ROWS, COLS),
                         **hdf5plugin.Bitshuffle(cname="lz4"))


if step == "master":
    with h5py.File(path("s_master.h5"), "w") as f:
        data = f.create_group("entry/data")
        data["data_000001"] = h5py.ExternalLink("s_data_000001.h5", "/entry/data/data")
        data["data_000002"] = h5py.ExternalLink("s_data_000002.h5", "/entry/data/data")
        mask = np.zeros((ROWS, COLS), np.uint32)
        for p in MASKED:
            mask[p] = 1
        f.create_dataset("entry/instrument/detector/detectorSpecific/pixel_mask", data=mask)
elif step == "data1":
    write_data("s_data_000001.h5", [0, 1, 2])
elif step == "data2":
    write_data("s_data_000002.h5", [3, 4])
elif step == "grow1":
    with h5py.File(path("g.h5"), "w") as f:
        f.create_dataset("entry/data/data", data=np.stack([frame(5), frame(6)]), maxshape=(None, ROWS, COLS),
                         chunks=(1, ROWS, COLS))
elif step == "grow2":
    with h5py.File(path("g.h5"), "a") as f:
        d = f["entry/data/data"]
        d.resize(4, axis=0)
        d[2] = frame(7)
        d[3] = frame(8)
elif step == "refs":
    for name in ("s", "g"):
        for n, k in enumerate(series(name)):
            f = frame(k).astype(np.float64)
            f[frame(k) == SATURATED] = np.nan
            if name == "s":
                for p in MASKED:
                    f[p] = np.nan
            np.save(path("ref_%s_%06d.npy" % (name, n)), f)
elif step == "bad":
    with open(path("damaged.h5"), "wb") as f:
        f.write(b"\x89HDF\r\n\x1a\n" + bytes(range(256)) * 8)
    with h5py.File(path("line.h5"), "w") as f:
        f["entry/data/data"] = np.arange(10.0)
else:
    raise SystemExit("unknown step " + step)
