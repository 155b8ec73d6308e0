/*
 * Turns a geometry into PONI text and a finished calibration into a readable report, both returned
 * as strings. The two differ in how they write numbers: the PONI text goes through exact, so that
 * nothing is lost on reading it back, while the report rounds to a few digits.
 */
#include "poniwriter.h"

#include <charconv>
#include <cstdio>
#include <numbers>

namespace ombrix::calib {

namespace {

// The shortest text that reads back as the same double.
std::string exact(double value)
{
    // The shortest form of a double needs at most 24 characters, so the buffer suffices; to_chars
    // writes no terminator, and the end comes from result.ptr.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// A format with one conversion simply ignores the second argument.
std::string printed(const char *format, double a, double b = 0)
{
    char text[96];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

} // namespace

std::string formatPoni(const integrate::Geometry &g, std::size_t rows, std::size_t cols)
{
    const integrate::DetectorModel &d = g.detector;
    const bool named = d.name != "Detector" && !d.name.empty() && d.rows == rows && d.cols == cols;
    std::string text = "# Calibrated by ombrix-calib\n# Nota: C-Order, 1 refers to the Y axis, 2 to the X axis\n";
    text += "poni_version: 2\n";
    if (named) {
        text += "Detector: " + d.name + "\nDetector_config: {}\n";
    } else {
        // The ratio of the detector's shape to the frame's is the binning factor: 2048 detector
        // rows in a 1024-row frame double the pixel size. A detector without a shape keeps its
        // pixel sizes.
        const double b1 = d.rows ? double(d.rows) / double(rows) : 1.0,
                     b2 = d.cols ? double(d.cols) / double(cols) : 1.0;
        text += "Detector: Detector\nDetector_config: {\"pixel1\": " + exact(d.pixel1 * b1) +
                ", \"pixel2\": " + exact(d.pixel2 * b2) + ", \"max_shape\": [" + std::to_string(rows) + ", " +
                std::to_string(cols) + "]}\n";
    }
    text += "Distance: " + exact(g.dist) + "\n";
    text += "Poni1: " + exact(g.poni1) + "\n";
    text += "Poni2: " + exact(g.poni2) + "\n";
    text += "Rot1: " + exact(g.rot1) + "\n";
    text += "Rot2: " + exact(g.rot2) + "\n";
    text += "Rot3: " + exact(g.rot3) + "\n";
    text += "Wavelength: " + exact(g.wavelength) + "\n";
    return text;
}

std::string formatReport(const Calibration &c, const Calibrant &calibrant)
{
    const integrate::Geometry &g = c.geometry;
    // Values and units must follow the order of the Parameter enum, because the loop below uses
    // one index for them, the names, the fixed flags and the errors.
    const double values[ParameterCount] = {g.dist, g.poni1, g.poni2, g.rot1, g.rot2, g.rot3, g.wavelength};
    const char *units[ParameterCount] = {"m", "m", "m", "rad", "rad", "rad", "m"};
    std::string text = "calibrant: " + calibrant.name + "\n";
    for (int p = 0; p < ParameterCount; ++p) {
        text += std::string(parameterName(Parameter(p))) + ": " + printed("%.9g", values[p]) + " " + units[p];
        text += c.fixed[p] ? std::string(" (fixed)") : printed(" +- %.2g", c.errors[p]) + " " + units[p];
        text += "\n";
    }
    text += "ring  d (A)       2theta (deg)  points  rms (px)\n";
    for (const RingReport &r : c.rings) {
        char line[128];
        // Rings are indexed from 0 internally and numbered from 1 for the reader.
        std::snprintf(line, sizeof line, "%4d  %-10.6g  %-12.6f  %6d  %.3f\n", r.ring + 1, r.dSpacing,
                      r.twoTheta * 180 / std::numbers::pi, r.points, r.rmsPixels);
        text += line;
    }
    text += "points: " + std::to_string(c.points.size()) + "\n";
    text += "residual rms: " +
            printed("%.3g rad (%.3g deg) in 2theta", c.rmsTwoTheta, c.rmsTwoTheta * 180 / std::numbers::pi) +
            printed(", %.3f px\n", c.rmsPixels);
    for (const std::string &note : c.notes)
        text += "note: " + note + "\n";
    return text;
}

} // namespace ombrix::calib
