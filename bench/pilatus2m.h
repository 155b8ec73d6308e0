// The server benchmarks' detector: a Pilatus 2M geometry and int32 EDF frames of it.
#pragma once

#include "edfwriter.h"

#include <cmath>
#include <random>
#include <string>

namespace ombrix::bench {

inline const char *kPilatus2mPoni =
    "poni_version: 2\nDetector: Pilatus2M\nDetector_config: {}\nDistance: 0.3\n"
    "Poni1: 0.14\nPoni2: 0.12\nRot1: 0.01\nRot2: -0.005\nRot3: 0.0\nWavelength: 1e-10\n";

// A Poisson-like frame over rings, -1 in the module gaps (the detector's own convention), as EDF with
// `header`; `seed` makes the frames differ.
inline std::string pilatus2mEdf(int seed, const framekit::Header &header = {})
{
    const std::size_t rows = 1679, cols = 1475;
    NdArray a(DType::Int32, {rows, cols});
    std::int32_t *p = a.data<std::int32_t>();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(0, 9);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) {
            const bool gap = (i % 212) >= 195 || (j % 494) >= 487;
            const double r = std::hypot(double(i) - 800.0, double(j) - 700.0);
            p[i * cols + j] = gap ? -1 : std::int32_t(100 + 50 * std::cos(r / 20.0) + noise(rng));
        }
    return framekit::toEdf(a, header);
}

} // namespace ombrix::bench
