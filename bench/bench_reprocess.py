#!/usr/bin/python3
"""Reprocessing a series end to end (read, integrate, write): ombrix-integrate against pyFAI 0.21.3 in a Python
loop with fabio (EDF) or h5py + hdf5plugin (an HDF5 stack), both on 1 and on 2 cores (taskset; OMP_NUM_THREADS
for pyFAI), timed in the same run.

usage: bench_reprocess.py OMBRIX_INTEGRATE [FRAMES [DETECTOR]]

FRAMES int32 EDF frames of DETECTOR (Pilatus2M, the default, or Eiger4M) (FRAMES by default 1000; 20 distinct frames under FRAMES names, hard links, so the
series costs 200 MB of disk and is read from the page cache by both programs), a tilted geometry, 2000 bins
of q with bbox splitting, polarisation 0.99 and solid angle, one text table per frame; the same frames as one
bitshuffle+LZ4 stack (one chunk a frame, as detectors write; FRAMES frames of disk). Prints wall times, frames per
second, the ratios and each program's peak memory (maximum resident set), and ombrix-integrate's time and peak
memory for a tenth of the frames: the memory must be the same, and the two times give the set-up and the time
per frame.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy

# name: (rows, columns, pixel size, module rows and row period, module columns and column period)
DETECTORS = {"Pilatus2M": (1679, 1475, 172e-6, 195, 212, 487, 494),
             "Eiger4M": (2167, 2070, 75e-6, 514, 551, 1030, 1040)}
# The point of normal incidence (PONI1, PONI2 in metres), off the detector's centre.
CENTRES = {"Pilatus2M": (0.1452, 0.1261), "Eiger4M": (0.0878, 0.0730)}
PONI = ("poni_version: 2\nDetector: %s\nDetector_config: {}\nDistance: 0.5\nPoni1: %g\n"
        "Poni2: %g\nRot1: 0.01\nRot2: -0.005\nRot3: 0.0\nWavelength: 1e-10\n")
BINS = 2000
DISTINCT = 20

PYFAI_LOOP = r"""
import logging, os, sys, time
logging.disable(logging.CRITICAL)
import fabio, pyFAI
poni, listing, out = sys.argv[1:4]
frames = open(listing).read().split()
ai = pyFAI.load(poni)
start = time.perf_counter()
for f in frames:
    data = fabio.open(f).data
    name = os.path.join(out, os.path.basename(f)[:-4] + ".dat")
    ai.integrate1d(data, %d, unit="q_nm^-1", method=("bbox", "csr", "cython"), polarization_factor=0.99,
                   correctSolidAngle=True, error_model="poisson", filename=name)
print(time.perf_counter() - start)
""" % BINS

PYFAI_STACK_LOOP = r"""
import logging, os, sys, time
logging.disable(logging.CRITICAL)
import h5py, hdf5plugin, pyFAI
poni, stack, out = sys.argv[1:4]
ai = pyFAI.load(poni)
start = time.perf_counter()
with h5py.File(stack, "r") as f:
    frames = f["entry/data/data"]
    for k in range(frames.shape[0]):
        ai.integrate1d(frames[k], %d, unit="q_nm^-1", method=("bbox", "csr", "cython"), polarization_factor=0.99,
                       correctSolidAngle=True, error_model="poisson", filename=os.path.join(out, "f%%06d.dat" %% k))
print(time.perf_counter() - start)
""" % BINS


def make_stack(path, names):
    import fabio
    import h5py
    import hdf5plugin

    first = fabio.open(names[0]).data
    with h5py.File(path, "w") as f:
        data = f.create_dataset("entry/data/data", (len(names),) + first.shape, first.dtype,
                                chunks=(1,) + first.shape, **hdf5plugin.Bitshuffle(nelems=0, cname="lz4"))
        for k in range(min(DISTINCT, len(names))):
            frame = fabio.open(names[k]).data
            for j in range(k, len(names), DISTINCT):
                data[j] = frame


def make_series(folder, count, detector):
    import fabio

    rows, cols, pixel, module_rows, row_period, module_cols, col_period = DETECTORS[detector]
    poni1, poni2 = CENTRES[detector]
    rng = numpy.random.default_rng(7)
    i, j = numpy.mgrid[0:rows, 0:cols]
    r = numpy.hypot((i + 0.5) * pixel - poni1, (j + 0.5) * pixel - poni2)
    mean = 20.0 + 200.0 * numpy.exp(-r / 0.02) + 50.0 * numpy.exp(-((r - 0.06) / 0.002) ** 2)
    gaps = (i % row_period >= module_rows) | (j % col_period >= module_cols)
    names = []
    for k in range(DISTINCT):
        frame = rng.poisson(mean * (1 + 0.01 * k)).astype(numpy.int32)
        frame[gaps] = -1
        path = os.path.join(folder, "frame_%05d.edf" % k)
        fabio.edfimage.EdfImage(data=frame).write(path)
        names.append(path)
    for k in range(DISTINCT, count):
        path = os.path.join(folder, "frame_%05d.edf" % k)
        os.link(names[k % DISTINCT], path)
        names.append(path)
    return names


def timed(command, env=None):
    """Wall seconds and peak resident memory (MiB) of one run."""
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, env=env, capture_output=True, text=True)
    wall = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), result.stderr))
    return wall, int(result.stderr.strip().splitlines()[-1]) / 1024.0


def main():
    integrate = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    detector = sys.argv[3] if len(sys.argv) > 3 else "Pilatus2M"
    if detector not in DETECTORS:
        sys.exit("detector %s: not one of %s" % (detector, ", ".join(DETECTORS)))
    work = tempfile.mkdtemp(prefix="bench_reprocess.")
    try:
        poni = os.path.join(work, "geometry.poni")
        with open(poni, "w") as f:
            f.write(PONI % ((detector,) + CENTRES[detector]))
        frames_dir = os.path.join(work, "frames")
        os.mkdir(frames_dir)
        names = make_series(frames_dir, count, detector)
        listing = os.path.join(work, "frames.txt")
        with open(listing, "w") as f:
            f.write("\n".join(names) + "\n")
        tenth = os.path.join(work, "tenth.txt")
        with open(tenth, "w") as f:
            f.write("\n".join(names[: max(1, count // 10)]) + "\n")
        # Both programs read the series once before timing, so the page cache serves them alike.
        subprocess.run(["cat"] + names[:DISTINCT], stdout=subprocess.DEVNULL, check=True)

        stack = os.path.join(work, "stack.h5")
        make_stack(stack, names)
        subprocess.run(["cat", stack], stdout=subprocess.DEVNULL, check=True)

        def ombrix(cores, frames_list, inputs=()):
            out = tempfile.mkdtemp(dir=work)
            command = ["taskset", "-c", cores, integrate, "--poni", poni, "--units", "q", "--bins", str(BINS),
                       "--split", "bbox", "--polarization", "0.99", "--threads", str(len(cores.split(","))),
                       "--out-dir", out]
            command += ["--files-from", frames_list] if frames_list else list(inputs)
            result = timed(command)
            shutil.rmtree(out)
            return result

        def pyfai(cores, loop=PYFAI_LOOP, inputs=listing):
            out = tempfile.mkdtemp(dir=work)
            env = {k: v for k, v in os.environ.items() if k not in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")}
            env["OMP_NUM_THREADS"] = str(len(cores.split(",")))
            result = timed(["taskset", "-c", cores, "/usr/bin/python3", "-c", loop, poni, inputs, out], env)
            shutil.rmtree(out)
            return result

        print("%d %s int32 frames, bbox, %d bins of q, read + integrate + write one table each" %
              (count, detector, BINS))
        print("%-36s %10s %10s %10s" % ("", "wall s", "frames/s", "peak MiB"))
        one_core = None
        for cores in ("0", "0,1"):
            label = "%d core%s" % (len(cores.split(",")), "s" if "," in cores else "")
            for kind, ours, theirs, reader in (
                    ("EDF", lambda: ombrix(cores, listing), lambda: pyfai(cores), "fabio"),
                    ("HDF5", lambda: ombrix(cores, None, [stack]),
                     lambda: pyfai(cores, PYFAI_STACK_LOOP, stack), "h5py")):
                o, t = ours(), theirs()
                for name, (wall, peak) in (("ombrix-integrate", o), ("pyFAI 0.21.3 + " + reader, t)):
                    print("%-36s %10.1f %10.1f %10.0f" % ("%s, %s, %s" % (name, kind, label), wall, count / wall,
                                                         peak))
                print("ratio, %s on %s: %.1fx" % (kind, label, t[0] / o[0]))
                if kind == "EDF" and cores == "0":
                    one_core = o
        tenth_count = max(1, count // 10)
        small = ombrix("0", tenth)
        per_frame = (one_core[0] - small[0]) / max(1, count - tenth_count)
        print("ombrix-integrate on 1 core, EDF: %.1f ms a frame, %.2f s set-up and start" %
              (per_frame * 1e3, one_core[0] - per_frame * count))
        print("ombrix-integrate peak memory: %.0f MiB for %d frames, %.0f MiB for %d frames" %
              (small[1], tenth_count, one_core[1], count))
    finally:
        shutil.rmtree(work)


main()
