#!/usr/bin/python3
"""pyFAI 0.21.3's answers for the detector, spline and pixel-grid tests, computed in the test run.

Usage: pyfai_reference.py REQUEST.json OUTDIR. The request holds lists of cases; the answers go to
OUTDIR/answers.json, and arrays to OUTDIR/<kind><index>_<name>.npy (float64, C order).
"""
import json
import logging
import os
import sys

import numpy

logging.disable(logging.CRITICAL)  # pyFAI warns about binning and missing modules on stderr

import pyFAI.detectors  # noqa: E402
from pyFAI.azimuthalIntegrator import AzimuthalIntegrator  # noqa: E402
from pyFAI.spline import Spline  # noqa: E402
from pyFAI.utils.mathutil import binning as bin_array  # noqa: E402
from pyfai_integrate import integration_answer  # noqa: E402


def make_detector(name, config):
    return pyFAI.detectors.detector_factory(name, config if config else None)


def lines_of(mask):
    """The module gaps of a mask as whole blind rows and columns; fails if the mask has any other form."""
    mask = numpy.asarray(mask) != 0
    rows = mask.all(axis=1)
    cols = mask.all(axis=0)
    if not (mask == (rows[:, None] | cols[None, :])).all():
        raise SystemExit("mask is not made of whole rows and columns")
    return {"rows": numpy.nonzero(rows)[0].tolist(), "cols": numpy.nonzero(cols)[0].tolist(),
            "shape": list(mask.shape)}


def detector_answer(case):
    try:
        det = make_detector(case["name"], case.get("config"))
    except Exception as error:  # unknown name or refused configuration
        return {"error": str(error)}
    answer = {"name": det.name, "pixel1": det.pixel1, "pixel2": det.pixel2,
              "shape": list(det.max_shape) if det.max_shape is not None else None}
    binning = case.get("binning")
    if binning is not None:
        mask = det.mask
        if mask is None:
            answer["mask"] = None
        else:
            binned = bin_array(mask.astype(int), tuple(binning)) > 0 if binning != [1, 1] else mask
            answer["mask"] = lines_of(binned)
    return answer


def save(outdir, prefix, **arrays):
    for key, value in arrays.items():
        numpy.save(os.path.join(outdir, "%s_%s.npy" % (prefix, key)), numpy.ascontiguousarray(value, numpy.float64))


def grid_answer(case, outdir, prefix):
    """Centres (before any corner exists, as the integrator computes them), the corner grid, and the spline's
    solid-angle factor as the ratio of pyFAI's solid angle with and without it."""
    det = make_detector(case["name"], case.get("config"))
    if case.get("spline"):
        det.set_splineFile(case["spline"])
    if case.get("binning") and case["binning"] != [1, 1]:
        det.set_binning(tuple(case["binning"]))
    p1, p2, _ = det.calc_cartesian_positions()
    corners = det.get_pixel_corners()
    rows, cols = corners.shape[:2]
    c1 = numpy.zeros((rows + 1, cols + 1))
    c2 = numpy.zeros((rows + 1, cols + 1))
    # Corner A of pixel (i, j) is grid point (i, j); B is (i + 1, j), C (i + 1, j + 1), D (i, j + 1).
    c1[:-1, :-1] = corners[:, :, 0, 1]
    c2[:-1, :-1] = corners[:, :, 0, 2]
    c1[-1, :-1] = corners[-1, :, 1, 1]
    c2[-1, :-1] = corners[-1, :, 1, 2]
    c1[:-1, -1] = corners[:, -1, 3, 1]
    c2[:-1, -1] = corners[:, -1, 3, 2]
    c1[-1, -1] = corners[-1, -1, 2, 1]
    c2[-1, -1] = corners[-1, -1, 2, 2]
    arrays = {"centre1": p1, "centre2": p2, "corner1": c1, "corner2": c2}
    if case.get("spline"):
        ai = AzimuthalIntegrator(dist=0.1, poni1=0.003, poni2=0.004, detector=det)
        with_spline = ai.solidAngleArray((rows, cols)).astype(numpy.float64)
        ai.reset()
        ai._correct_solid_angle_for_spline = False  # its setter fails in 0.21.3
        arrays["area"] = with_spline / ai.solidAngleArray((rows, cols))
    save(outdir, prefix, **arrays)
    return {"pixel1": det.pixel1, "pixel2": det.pixel2, "shape": [rows, cols]}


def spline_answer(case, outdir, prefix):
    spline = Spline(case["spline"])
    xs = numpy.array(case["xs"], dtype=numpy.float64)
    ys = numpy.array(case["ys"], dtype=numpy.float64)
    save(outdir, prefix, dx=spline.splineFuncX(xs, ys), dy=spline.splineFuncY(xs, ys))
    return {"pixelSize": list(spline.getPixelSize()), "detectorSize": list(spline.getDetectorSize())}


def main():
    request_path, outdir = sys.argv[1:3]
    with open(request_path) as stream:
        request = json.load(stream)
    answers = {
        "detectors": [detector_answer(case) for case in request.get("detectors", [])],
        "grids": [grid_answer(case, outdir, "grid%d" % k) for k, case in enumerate(request.get("grids", []))],
        "splines": [spline_answer(case, outdir, "spline%d" % k) for k, case in enumerate(request.get("splines", []))],
        "integrations": [integration_answer(case, outdir, "integration%d" % k) if case else None
                         for k, case in enumerate(request.get("integrations", []))],
    }
    with open(os.path.join(outdir, "answers.json"), "w") as stream:
        json.dump(answers, stream)


if __name__ == "__main__":
    main()
