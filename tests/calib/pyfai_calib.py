#!/usr/bin/python3
"""pyFAI 0.21.3 as the reference of ombrix-calib: calibrant frames for known geometries, and the check of the
geometries ombrix-calib recovers from them.

Usage: pyfai_calib.py make OUTDIR    writes OUTDIR/<case>.npy frames and OUTDIR/cases.json (the tool's arguments)
       pyfai_calib.py check OUTDIR   reads OUTDIR/<case>.poni, .points and .report, writes OUTDIR/answers.json
"""
import json
import logging
import os
import sys

import numpy

logging.disable(logging.CRITICAL)

import pyFAI  # noqa: E402
import pyFAI.calibrant  # noqa: E402
import pyFAI.detectors  # noqa: E402
from pyFAI.azimuthalIntegrator import AzimuthalIntegrator  # noqa: E402
from pyFAI.geometryRefinement import GeometryRefinement  # noqa: E402

PARAMS = ["dist", "poni1", "poni2", "rot1", "rot2", "rot3", "wavelength"]

# Each case: a detector, a calibrant and a geometry; "width" is the rings' FWHM in pixels at the first ring;
# "guess" adds the guesses a user gives when the beam misses the detector; "told" is the calibrant named to the
# tool when it differs from the frame's (the wrong calibrant must fail).
CASES = [
    {"name": "saxs", "detector": "Pilatus1M", "calibrant": "AgBh", "wavelength": 1.0e-10,
     "geometry": {"dist": 2.5, "poni1": 0.1, "poni2": 0.075, "rot1": 0.002, "rot2": -0.003, "rot3": 0.0},
     "width": 3.0},
    {"name": "waxs_lab6", "detector": "Pilatus1M", "calibrant": "LaB6", "wavelength": 0.7e-10,
     "geometry": {"dist": 0.15, "poni1": 0.09, "poni2": 0.085, "rot1": 0.12, "rot2": -0.12, "rot3": 0.3},
     "width": 3.0},
    {"name": "waxs_ceo2", "detector": "Pilatus300k", "calibrant": "CeO2", "wavelength": 0.8e-10,
     "geometry": {"dist": 0.1, "poni1": 0.06, "poni2": 0.04, "rot1": -0.05, "rot2": 0.1, "rot3": 0.0},
     "width": 3.0},
    {"name": "offcentre", "detector": "Pilatus1M", "calibrant": "CeO2", "wavelength": 0.9e-10,
     "geometry": {"dist": 0.2, "poni1": -0.02, "poni2": 0.08, "rot1": 0.0, "rot2": 0.02, "rot3": 0.0},
     "width": 3.0, "guess": True},
    {"name": "lab6_as_agbh", "detector": "Pilatus300k", "calibrant": "LaB6", "told": "AgBh", "wavelength": 1.0e-10,
     "geometry": {"dist": 0.2, "poni1": 0.05, "poni2": 0.04, "rot1": 0.0, "rot2": 0.0, "rot3": 0.0},
     "width": 3.0},
    # Every fourth ring of CeO2 (hkl all even) is a LaB6 pattern of a wavelength half as large again.
    {"name": "ceo2_as_lab6", "detector": "Pilatus300k", "calibrant": "CeO2", "told": "LaB6", "wavelength": 0.8e-10,
     "geometry": {"dist": 0.1, "poni1": 0.06, "poni2": 0.04, "rot1": -0.05, "rot2": 0.1, "rot3": 0.0},
     "width": 3.0},
]


def integrator(case):
    detector = pyFAI.detectors.detector_factory(case["detector"])
    return AzimuthalIntegrator(detector=detector, wavelength=case["wavelength"], **case["geometry"])


def make(outdir):
    rng = numpy.random.default_rng(20)
    listed = []
    for case in CASES:
        ai = integrator(case)
        calibrant = pyFAI.calibrant.get_calibrant(case["calibrant"])
        calibrant.wavelength = case["wavelength"]
        shape = ai.detector.shape
        # Caglioti's W gives the rings' FWHM in 2θ: the width asked for, in pixels, at the first ring.
        tth = ai.twoThetaArray(shape)
        first = calibrant.get_2th()[0]
        near = numpy.abs(tth - first) < 0.002
        g1, g2 = numpy.gradient(tth)
        per_pixel = numpy.median(numpy.hypot(g1, g2)[near]) if near.any() else numpy.median(numpy.hypot(g1, g2))
        fwhm = case["width"] * per_pixel
        image = calibrant.fake_calibration_image(ai, W=fwhm ** 2, Imax=400.0)
        image = rng.poisson(numpy.clip(image, 0, None) + 10.0).astype(numpy.float64)
        # A beam stop: a disc at the beam and its arm to the edge, in shadow (not masked).
        beam = ai.getFit2D()
        rows, cols = numpy.indices(shape)
        bc_row, bc_col = beam["centerY"], beam["centerX"]
        stop = numpy.hypot(rows - bc_row, cols - bc_col) < 20
        stop |= (numpy.abs(rows - bc_row) < 5) & (cols > bc_col)
        image[stop] = rng.poisson(2.0, size=int(stop.sum()))
        image[ai.detector.mask.astype(bool)] = -1  # module gaps, as Pilatus writes them
        path = os.path.join(outdir, case["name"] + ".npy")
        numpy.save(path, image.astype(numpy.float32))
        args = ["--calibrant", case.get("told", case["calibrant"]), "--wavelength", "%.6g" % (case["wavelength"] * 1e10),
                "--detector", case["detector"]]
        if case.get("guess"):
            args += ["--guess-distance", repr(case["geometry"]["dist"] * 1.05),
                     "--guess-centre", repr(bc_row + 6.0), repr(bc_col - 4.0)]
        listed.append({"name": case["name"], "frame": path, "args": args, "told": case.get("told", "")})
    with open(os.path.join(outdir, "cases.json"), "w") as out:
        json.dump(listed, out)


def fixed_parameters(report):
    fixed = []
    for line in report.splitlines():
        name = line.split(":")[0]
        if name in PARAMS and line.endswith("(fixed)"):
            fixed.append(name)
    return fixed


def ring_displacement(true_ai, ours, shape, calibrant):
    """How far the recovered rings lie from the true ones, in pixels, over every pixel on a true ring."""
    tth_true = true_ai.twoThetaArray(shape)
    tth_ours = ours.twoThetaArray(shape)
    g1, g2 = numpy.gradient(tth_true)
    grad = numpy.hypot(g1, g2)
    selected = numpy.zeros(shape, dtype=bool)
    for t in calibrant.get_2th():
        if t > tth_true.max():
            break
        selected |= numpy.abs(tth_true - t) < 0.5 * grad
    shift = (tth_ours - tth_true)[selected] / grad[selected]
    return float(numpy.sqrt(numpy.mean(shift ** 2))), float(numpy.abs(shift).max())


def check(outdir):
    answers = {}
    for case in CASES:
        if "told" in case:
            continue
        name = case["name"]
        ours = pyFAI.load(os.path.join(outdir, name + ".poni"))
        true_ai = integrator(case)
        calibrant = pyFAI.calibrant.get_calibrant(case["calibrant"])
        calibrant.wavelength = case["wavelength"]
        rms, worst = ring_displacement(true_ai, ours, true_ai.detector.shape, calibrant)
        with open(os.path.join(outdir, name + ".report")) as f:
            fixed = fixed_parameters(f.read())
        points = numpy.loadtxt(os.path.join(outdir, name + ".points"), ndmin=2)
        refinement = GeometryRefinement(points, dist=ours.dist, poni1=ours.poni1, poni2=ours.poni2, rot1=ours.rot1,
                                        rot2=ours.rot2, rot3=ours.rot3, detector=ours.detector,
                                        wavelength=ours.wavelength, calibrant=calibrant)
        ours_squares = refinement.chi2((ours.dist, ours.poni1, ours.poni2, ours.rot1, ours.rot2, ours.rot3))
        pyfai_mean_square = refinement.refine3(fix=fixed)
        answers[name] = {
            "ring_rms_px": rms, "ring_max_px": worst,
            "dist_error": abs(ours.dist / case["geometry"]["dist"] - 1),
            "rms_ours": float(numpy.sqrt(ours_squares / len(points))),
            "rms_pyfai": float(numpy.sqrt(pyfai_mean_square)),
            "points": int(len(points)),
        }
    with open(os.path.join(outdir, "answers.json"), "w") as out:
        json.dump(answers, out, indent=1)


if __name__ == "__main__":
    {"make": make, "check": check}[sys.argv[1]](sys.argv[2])
