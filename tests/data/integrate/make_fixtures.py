#!/usr/bin/python3
"""Writes the integration fixtures beside this script, with pyFAI 0.21.3 and fabio. Run once; the outputs are
committed. The tests compute pyFAI's results from these files in each run.

g1: a generic 90 x 110 detector, pixels 100 um (rows) x 120 um (columns) so that a swapped axis shows, the
    PONI off-centre at row 30, column 70, all three rotations, 1 cm away: 2theta from 0.3 to 39 degrees and chi
    over the whole circle. g1.poni (version 2) and g1_v1.poni (the same geometry as version 1).
g2: a Pilatus 1M by name, 2.5 m, slightly tilted; the frame holds -1 in the module gaps and a few -2.
g3: a generic 100 x 100 detector for the distortion spline (distortion.spline).
Frames: Poisson counts over rings times solid angle and polarisation ("rings"), the same with the quadrant of
chi in ]0, 90[ five times brighter ("asym"), a noise-free smooth f(q) ("smooth"); darks, a flat, a mask with a
whole masked row and column.
"""
import os

import fabio
import numpy
import pyFAI
from fabio.cbfimage import CbfImage
from fabio.edfimage import EdfImage

here = os.path.dirname(os.path.abspath(__file__))
rng = numpy.random.default_rng(20261216)

G1_V2 = """# Nota: C-Order, 1 refers to the Y axis, 2 to the X axis
poni_version: 2
Detector: Detector
Detector_config: {"pixel1": 0.0001, "pixel2": 0.00012, "max_shape": [90, 110]}
Distance: 0.01
Poni1: 0.00305
Poni2: 0.0084600
Rot1: 0.1
Rot2: 0.05
Rot3: 0.2
Wavelength: 7e-11
"""
G1_V1 = """# The g1 geometry written as a version 1 file
PixelSize1: 1e-4
pixelsize2: 0.00012
distance: 0.01
PONI1: 0.00305
Poni2: 0.0084600
Rot1: 0.1
Rot2: 0.05
Rot3: 0.2
SplineFile: None
Wavelength: 7e-11
"""
G2 = """poni_version: 2
Detector: Pilatus1M
Detector_config: {}
Distance: 2.5
Poni1: 0.0862
Poni2: 0.0827
Rot1: 0.004
Rot2: -0.003
Rot3: 0.0
Wavelength: 1e-10
"""
G3 = """poni_version: 2
Detector: Detector
Detector_config: {"pixel1": 0.0001, "pixel2": 0.00012, "max_shape": [100, 100]}
Distance: 0.05
Poni1: 0.0051
Poni2: 0.0058
Rot1: 0.02
Rot2: -0.03
Rot3: 0.0
Wavelength: 1e-10
"""


def write(name, text):
    with open(os.path.join(here, name), "w") as stream:
        stream.write(text)
    return os.path.join(here, name)


def rings(q, peaks):
    signal = 50.0 + 20.0 * numpy.exp(-q / q.max())
    for position, height, width in peaks:
        signal = signal + height * numpy.exp(-0.5 * ((q - position) / width) ** 2)
    return signal


def frames(ai, shape, peaks):
    q = ai.qArray(shape)
    chi = numpy.degrees(ai.chiArray(shape))
    weight = ai.solidAngleArray(shape) * ai.polarization(shape, 0.99)
    mean = rings(q, peaks) * weight
    asym = mean * numpy.where((chi > 0) & (chi < 90), 5.0, 1.0)
    smooth = (100.0 + 30.0 * numpy.cos(q / q.max() * 7.0)) * weight
    return (rng.poisson(mean).astype(numpy.int32), rng.poisson(asym).astype(numpy.int32),
            smooth.astype(numpy.float32))


def edf(name, data, header=None):
    EdfImage(data=data, header=header or {}).write(os.path.join(here, name))


def main():
    g1 = pyFAI.load(write("g1.poni", G1_V2))
    write("g1_v1.poni", G1_V1)
    poisson, asym, smooth = frames(g1, (90, 110), [(20.0, 400.0, 0.4), (35.0, 250.0, 0.5), (48.0, 300.0, 0.6)])
    edf("g1_rings.edf", poisson, {"Monitor": "2.5"})
    edf("g1_asym.edf", asym)
    edf("g1_smooth.edf", smooth)
    edf("g1_dark1.edf", rng.normal(5.0, 1.0, (90, 110)).astype(numpy.float32))
    edf("g1_dark2.edf", rng.normal(7.0, 1.0, (90, 110)).astype(numpy.float32))
    flat = rng.normal(1.0, 0.05, (90, 110)).astype(numpy.float32)
    flat[40, 40] = 0.0
    edf("g1_flat.edf", flat)
    mask = numpy.zeros((90, 110), numpy.int8)
    mask[10, :] = 1
    mask[:, 20] = 1
    mask[60:70, 80:95] = 1
    numpy.save(os.path.join(here, "g1_mask.npy"), mask)

    g2 = pyFAI.load(write("g2.poni", G2))
    shape = g2.detector.max_shape
    poisson, _, _ = frames(g2, shape, [(0.5, 30.0, 0.02), (1.1, 20.0, 0.03), (1.9, 15.0, 0.04)])
    poisson[g2.detector.mask != 0] = -1
    bad = rng.integers(0, poisson.size, 40)
    poisson.flat[bad] = -2
    CbfImage(data=poisson).write(os.path.join(here, "g2_rings.cbf"))

    g3 = pyFAI.load(write("g3.poni", G3))
    g3.detector.set_splineFile(os.path.join(here, "distortion.spline"))
    poisson, _, smooth = frames(g3, (100, 100), [(3.0, 300.0, 0.1), (5.5, 200.0, 0.15)])
    edf("g3_rings.edf", poisson)
    edf("g3_smooth.edf", smooth)


if __name__ == "__main__":
    main()
