// The command line of ombrix-calib, parsed into settings without touching any file.
#pragma once

#include "refine.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::calib::cli {

struct Options
{
    std::string calibrant, detector, mask, out, report, points, frame;
    std::optional<std::array<double, 2>> pixel;       // metres, axis 1 then axis 2
    double wavelength = 0;                            // metres
    std::optional<double> guessDistance;              // metres
    std::optional<std::array<double, 2>> guessCentre; // row, column
    FixedParameters fixed{};
};

struct Parsed
{
    std::optional<Options> options;
    std::string error; // one line naming the option and what is wrong
    bool help = false;
};

Parsed parseArguments(const std::vector<std::string> &args);

extern const char kUsage[];

} // namespace ombrix::calib::cli
