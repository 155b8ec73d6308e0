#!/usr/bin/python3
"""pyFAI 0.21.3 on the same frame, mask and geometry as bench_integrate, timed in the same run.

Usage: bench_integrate_pyfai.py FRAME.npy MASK.npy PONI BINS. Prints one JSON object: per method the first call
(geometry arrays, CSR and one integration) and the steady minimum in ms, and the bbox CSR size in bytes.
"""
import json
import logging
import sys
import time

import numpy

logging.disable(logging.CRITICAL)
import pyFAI  # noqa: E402

frame = numpy.load(sys.argv[1])
mask = numpy.load(sys.argv[2])
poni, bins = sys.argv[3], int(sys.argv[4])
out = {}
for name, method in (("no", ("no", "histogram", "cython")), ("bbox", ("bbox", "csr", "cython"))):
    ai = pyFAI.load(poni)
    kw = dict(unit="q_nm^-1", method=method, mask=mask, polarization_factor=0.99, correctSolidAngle=True,
              error_model="poisson")
    start = time.perf_counter()
    ai.integrate1d(frame, bins, **kw)
    first = (time.perf_counter() - start) * 1e3
    steady = []
    for _ in range(8):
        start = time.perf_counter()
        ai.integrate1d(frame, bins, **kw)
        steady.append((time.perf_counter() - start) * 1e3)
    out[name] = {"first": first, "steady": min(steady)}
    if name == "bbox":
        for engine in ai.engines.values():
            csr = getattr(engine.engine, "_csr", None) or getattr(engine.engine, "lut", None)
            if csr is not None:
                out["csr_bytes"] = int(sum(a.nbytes for a in csr))
print(json.dumps(out))
