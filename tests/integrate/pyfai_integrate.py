"""pyFAI 0.21.3's integrations for the engine's comparison tests (imported by pyfai_reference.py).

Each case names a PONI, a frame and the settings; the azimuth arc goes in as a mask, as do the detector's gaps
and, for Pilatus frames, the negative pixels. The radial range is always given explicitly (the engine's own
choice; with an explicit range and no splitting, pixels outside it are masked, as the engine leaves them out), and the answer reports the extents and bin count that the engine's default rules should choose,
computed here from pyFAI's own arrays.
"""
import os

import fabio
import numpy
import pyFAI

UNITS = {"t": "2th_deg", "q": "q_nm^-1", "a": "q_A^-1"}
EPS32 = 1.0 + 2.0 ** -23


def on_arc(chi, a0, a1):
    s = a0 % 360.0
    e = a1 % 360.0
    if e <= s:
        e += 360.0
    return (chi - s) % 360.0 <= e - s


def method_of(case):
    if case["method"] == "bbox":
        return ("bbox", "csr", "cython")
    # pyFAI's Cython histogram refuses a single bin; its numpy engine serves there.
    return ("no", "histogram", "python" if case["bins"] == 1 else "cython")


def save(outdir, prefix, **arrays):
    for key, value in arrays.items():
        if value is not None:
            numpy.save(os.path.join(outdir, "%s_%s.npy" % (prefix, key)),
                       numpy.ascontiguousarray(value, numpy.float64))


def integration_answer(case, outdir, prefix):
    ai = pyFAI.load(case["poni"])
    if case.get("spline"):
        ai.detector.set_splineFile(case["spline"])
    img = fabio.open(case["frame"]).data
    shape = img.shape
    excluded = numpy.zeros(shape, bool)
    if case.get("mask"):
        excluded |= numpy.load(case["mask"]) != 0
    if ai.detector.mask is not None:
        excluded |= ai.detector.mask != 0
    dark = None
    if case.get("darks"):
        dark = numpy.mean([fabio.open(path).data.astype(numpy.float64) for path in case["darks"]], axis=0)
    flat = fabio.open(case["flat"]).data.astype(numpy.float64) if case.get("flat") else None
    if flat is not None:
        excluded |= ~(flat > 0)
    if case.get("t0") is not None:
        let_t = ai.calc_transmission(case["t0"], shape)
        flat = let_t if flat is None else flat * let_t
    chi = numpy.degrees(ai.chiArray(shape))
    if case.get("arc") is not None:
        excluded |= ~on_arc(chi, *case["arc"])
    unit = UNITS[case["unit"]]

    # What the engine's default rules should pick from the pixels kept at set-up.
    kept = ~excluded
    centre = ai.array_from_unit(shape, "center", unit, scale=True)
    delta = ai.array_from_unit(shape, "delta", unit, scale=True)
    fit2d = ai.getFit2D()
    p1, p2, _ = ai.detector.calc_cartesian_positions()
    d1 = (p1 - fit2d["centerY"] * ai.detector.pixel1) / ai.detector.pixel1
    d2 = (p2 - fit2d["centerX"] * ai.detector.pixel2) / ai.detector.pixel2
    answer = {
        "extent_no": [float(centre[kept].min()), float(centre[kept].max() * EPS32)],
        "extent_bbox": [max(0.0, float((centre - delta)[kept].min())), float((centre + delta)[kept].max())],
        "bins_default": max(100, int(numpy.floor(numpy.sqrt(d1 * d1 + d2 * d2)[kept].max()))),
    }

    if case.get("pilatus"):
        excluded |= img < 0
    if case.get("explicit_range"):
        # The engine leaves out pixels whose centre (no splitting) or whole box (bbox) lies outside an
        # explicit range; pyFAI would put some of those into the first bin.
        r0, r1 = case["range"]
        if case["method"] == "no":
            excluded |= (centre < r0) | (centre > r1)
        else:
            excluded |= (centre + delta < r0) | (centre - delta > r1)
    common = dict(radial_range=tuple(case["range"]), mask=excluded.astype(numpy.int8), dark=dark, flat=flat,
                  polarization_factor=case.get("polarization"), correctSolidAngle=case["solid_angle"],
                  normalization_factor=case.get("nf", 1.0))
    kind = case.get("kind", "1d")
    if kind == "1d":
        res = ai.integrate1d(img, case["bins"], unit=unit, method=method_of(case), error_model="poisson", **common)
        save(outdir, prefix, x=res.radial, I=res.intensity, sigma=res.sigma, count=res.count)
    elif kind == "cake":
        res = ai.integrate2d_ng(img, case["bins"], case["abins"], unit=unit, method=method_of(case),
                                azimuth_range=(-180.0, 180.0), error_model="poisson", **common)
        # pyFAI's Cython histogram returns the cake's sigma transposed.
        sigma = res.sigma.T if res.sigma.shape != res.intensity.shape else res.sigma
        save(outdir, prefix, x=res.radial, chi=res.azimuthal, I=res.intensity, sigma=sigma, count=res.count)
    else:
        res = ai.integrate_radial(img, case["abins"], npt_rad=case["bins"], radial_unit=unit, unit="chi_deg",
                                  method=method_of(case), azimuth_range=(-180.0, 180.0), **common)
        save(outdir, prefix, x=res.radial, I=res.intensity, count=res.count)
    answer["valid"] = int((~excluded).sum())
    return answer
