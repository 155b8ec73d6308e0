"""The h5py + hdf5plugin side of bench_h5.

make FILE N: writes N frames of an Eiger 4M (2167 x 2070 uint32) SAXS-like series, one bitshuffle+LZ4 chunk
per frame, as detectors write them. time FILE: reads every frame with h5py and prints the best time of one
frame in ms.
"""
import sys
import time

import h5py
import hdf5plugin
import numpy as np

ROWS, COLS = 2167, 2070

if sys.argv[1] == "make":
    n = int(sys.argv[3])
    rng = np.random.default_rng(11)
    y, x = np.mgrid[0:ROWS, 0:COLS]
    r = np.hypot(y - 1100.0, x - 1020.0)
    mean = 2000.0 * np.exp(-r / 60.0) + 20.0 / (1.0 + (r / 400.0) ** 2) + 0.3
    with h5py.File(sys.argv[2], "w") as f:
        d = f.create_dataset("entry/data/data", shape=(n, ROWS, COLS), dtype=np.uint32, chunks=(1, ROWS, COLS),
                             **hdf5plugin.Bitshuffle(nelems=0, cname="lz4"))
        for k in range(n):
            d[k] = rng.poisson(mean).astype(np.uint32)
else:
    with h5py.File(sys.argv[2], "r") as f:
        d = f["entry/data/data"]
        best = 1e300
        for k in range(d.shape[0]):
            start = time.perf_counter()
            d[k]
            best = min(best, time.perf_counter() - start)
    print("%.3f" % (best * 1e3))
