// A data folder with a small detector's geometry and frames, and job requests for it, for driving JobHub directly.
#pragma once

#include "compressor.h"
#include "edfwriter.h"
#include "jobhub.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QTemporaryDir>

namespace jobtest {

using ombrix::Json;
using ombrix::NdArray;

// 40 x 50 pixels of 100 µm, beam near the centre, 1 Å: 2θ from 0 to about 2°.
inline const char *kPoni = "poni_version: 2\n"
                           "Detector: Detector\n"
                           "Detector_config: {\"pixel1\": 0.0001, \"pixel2\": 0.0001, \"max_shape\": [40, 50]}\n"
                           "Distance: 0.1\nPoni1: 0.00205\nPoni2: 0.00245\nRot1: 0.01\nRot2: 0.0\nRot3: 0.0\n"
                           "Wavelength: 1e-10\n";
inline constexpr std::size_t kRows = 40, kCols = 50;

// Rings over a slope, scaled by `level`: every pixel positive, every frame different.
inline NdArray frame(double level)
{
    NdArray a(ombrix::DType::Float32, {kRows, kCols});
    float *p = a.data<float>();
    for (std::size_t i = 0; i < kRows; ++i)
        for (std::size_t j = 0; j < kCols; ++j) {
            const double r = std::hypot(double(i) - 20.0, double(j) - 24.0);
            p[i * kCols + j] = float(level * (10.0 + 5.0 * std::cos(r / 2.0) + 0.05 * double(j)));
        }
    return a;
}

inline std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Writes a frame as EDF with its header entries and sets its modification time `ageSeconds` in the past.
inline void writeFrame(const std::string &path, const NdArray &image, const framekit::Header &header = {},
                       int ageSeconds = 0)
{
    writeBytes(path, framekit::toEdf(image, header));
    if (ageSeconds)
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::seconds(ageSeconds));
}

// The client's priming request of the kind with `changes` merged in.
inline Json request(ombrix::jobs::JobKind kind, const Json &changes)
{
    std::ifstream in(OMBRIX_TEST_DATA "/requests/priming.jsonl");
    std::string line;
    Json base;
    while (std::getline(in, line)) {
        const Json j = Json::parse(line);
        if (j.contains(ombrix::jobs::jobKindName(kind)))
            base = j[ombrix::jobs::jobKindName(kind)];
    }
    for (const auto &[k, v] : changes.items())
        base[k] = v;
    return base;
}

// A full "run" 1 request for `folder` with the fixture's geometry.
inline Json runRequest(ombrix::jobs::JobKind kind, const std::string &folder, const Json &changes = Json::object())
{
    Json r = request(kind, {{"path", folder}, {"run", 1}, {"poni", ombrix::compress(kPoni)}});
    for (const auto &[k, v] : changes.items())
        r[k] = v;
    return r;
}

// The events' texts, for failure messages.
inline std::string texts(const std::vector<ombrix::jobs::JobHub::Event> &events)
{
    std::string out;
    for (const auto &e : events)
        out += e.text + "\n";
    return out;
}

inline ombrix::jobs::ServerConfig testConfig()
{
    ombrix::jobs::ServerConfig c;
    c.pollInterval = std::chrono::milliseconds(10);
    c.stableFor = std::chrono::milliseconds(100);
    c.giveUpAfter = std::chrono::milliseconds(600);
    c.multicolumnInterval = std::chrono::milliseconds(0);
    return c;
}

} // namespace jobtest
