// The table of named area detectors (pixel sizes, shapes, module gaps), as pyFAI's detector factory knows them.
// Refinements of the agreed shape: `Binning` is declared here; the module layout is a public `ModuleLayout`; a
// model carries the spline file its configuration names; errors are texts for the user, never exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ombrix::integrate {

// How many detector pixels one frame pixel holds along axis 1 (rows) and axis 2 (columns).
struct Binning
{
    std::size_t b1 = 1, b2 = 1;
    friend bool operator==(const Binning &, const Binning &) = default;
};

// Modules of `size` pixels separated by `gap` blind pixels, along axis 1 and axis 2; all zero when the detector
// is one sensitive area.
struct ModuleLayout
{
    std::size_t size1 = 0, size2 = 0;
    std::size_t gap1 = 0, gap2 = 0;
};

// One detector model: pixel sizes in metres (axis 1 = rows, slow; axis 2 = columns, fast) and its full shape.
struct DetectorModel
{
    std::string name;                  // pyFAI's canonical name, e.g. "Pilatus 1M", "Detector"
    double pixel1 = 0.0, pixel2 = 0.0; // metres; 0 when a generic detector gives none (PONI v1 sets them)
    std::size_t rows = 0, cols = 0;    // unbinned shape; 0 when a generic detector gives none
    bool negativeIsInvalid = false;    // Pilatus convention: pixels < 0 are gaps (-1) or bad (-2)
    ModuleLayout modules;
    std::string splineFile; // distortion spline path from the configuration ("splineFile"), "" for none
};

// The model named `name`, matched as pyFAI's detector_factory does (case-insensitive; the class name or an alias,
// with spaces or "_" or nothing between the words: "Pilatus1M", "pilatus_1m", "Pilatus 1M", "Eiger 4M", "FReLoN",
// "Detector"), configured by the PONI's Detector_config JSON text ("" or "{}" for named models; pixel1, pixel2,
// max_shape, splineFile for the generic "Detector"; the constructor arguments pyFAI accepts for the others).
// An error text when the name is unknown or the configuration is not valid. As in pyFAI, a generic "Detector"
// may come without pixel sizes; whoever uses the model checks them.
std::variant<DetectorModel, std::string> makeDetector(std::string_view name, std::string_view configJson);

// The names of the detector models of the table (their pyFAI names, "Pilatus 1M", ...), the generic
// "Detector" and pyFAI's abstract classes left out: what a user picks from.
std::vector<std::string> detectorNames();

// The binning at which a frame of rows x cols comes from the model: (1, 1) for the model's own shape, (b1, b2)
// when rows * b1 and cols * b2 give the model's shape. A generic detector without shape takes any shape at
// binning (1, 1). An error text naming both shapes otherwise.
std::variant<Binning, std::string> fitFrameShape(const DetectorModel &model, std::size_t rows, std::size_t cols);

// Module gaps (1 = gap, 0 = sensitive) of the model at that binning, row-major, rows/b1 x cols/b2, a binned pixel
// being a gap when any of its detector pixels is one (as pyFAI bins a mask). Empty when the model has no gaps.
std::vector<std::uint8_t> gapMask(const DetectorModel &model, Binning binning);

} // namespace ombrix::integrate
