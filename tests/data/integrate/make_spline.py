#!/usr/bin/python3
"""Writes distortion.spline: a synthetic Fit2D distortion spline for a generic 100 x 100 detector with pixels of
120 um along x (columns) and 100 um along y (rows), made and written by pyFAI's own Spline class.

The x displacement varies mostly along y and the y displacement mostly along x, with different amplitudes and
knot counts, so a swapped axis or a swapped x/y order shows in every comparison. Run once; the output is committed.
"""
import os

import numpy
from pyFAI.spline import Spline

here = os.path.dirname(os.path.abspath(__file__))
y, x = numpy.mgrid[0:101, 0:101].astype(float)
spline = Spline()
spline.xDispArray = 0.6 * numpy.sin(2 * numpy.pi * y / 90.0) + 0.25 * (x / 100.0) ** 2 - 0.1
spline.yDispArray = -0.4 * numpy.cos(2 * numpy.pi * x / 70.0) + 0.2 * x * y / 1e4
spline.array2spline(smoothing=1e-3)
spline.pixelSize = (120.0, 100.0)
spline.grid = 2.5
spline.write(os.path.join(here, "distortion.spline"))
