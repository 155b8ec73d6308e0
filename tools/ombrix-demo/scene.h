// What the demo detector "sees": a SAXS set-up (a Pilatus 1M with its module gaps, 2 m from a silver-behenate-like
// sample on a Guinier-like small-angle slope) and a WAXS set-up (a tilted generic detector with the powder rings
// of a cubic calibrant, CeO2-like). Each scene has its geometry file, its mask and the frames it draws.
//
// Frames change slowly so that the plots look alive: the particle size of the SAXS sample breathes, the WAXS
// lattice expands and contracts as on a temperature ramp, and the incoming flux (the "Monitor" header value)
// drifts, which the "Monitor" normalisation takes out again. Counts carry Poisson noise; module gaps hold -1
// and a few dead pixels -2, as a Pilatus writes them.
#pragma once

#include "framekit.h"
#include "ndarray.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace ombrix::demo {

// A small fast generator (xoshiro256+) and the draws the frames need; seeded, so tests are repeatable.
class Random
{
public:
    explicit Random(std::uint64_t seed);
    double uniform(); // [0, 1)
    double normal();
    std::int32_t poisson(double mean);

private:
    std::uint64_t m_s[4];
    bool m_haveSpare = false;
    double m_spare = 0;
};

// One peak of a powder ring series: position and width in q (nm^-1) and its height in counts.
struct Peak
{
    double q, width, height;
};

class Scene
{
public:
    enum class Kind
    {
        Saxs,
        Waxs
    };

    // The scene with its geometry worked out by the integration engine; an error text if the engine refuses
    // the geometry (which would be a fault of this program).
    static std::variant<Scene, std::string> make(Kind kind);

    Kind kind() const { return m_kind; }
    const std::string &poniText() const { return m_poni; }
    std::size_t rows() const { return m_rows; }
    std::size_t cols() const { return m_cols; }
    // 1 = masked: the beam stop (SAXS), shadowed rows (WAXS), the dead pixels and the module gaps. int8.
    const NdArray &mask() const { return m_mask; }

    // The expected counts per pixel at q (nm^-1) for frame `index` at the reference flux.
    double intensity(double q, std::size_t index) const;
    // The powder peaks of frame `index`.
    std::vector<Peak> peaks(std::size_t index) const;
    // The incoming flux of frame `index` (about 1e5).
    double monitor(std::size_t index) const;
    // Frame `index`: int32 counts with noise from `random`.
    NdArray frame(std::size_t index, Random &random) const;
    // The frame as an EDF file with its header (Monitor, Count_time, and Transmission for SAXS).
    std::string edf(std::size_t index, Random &random) const;

private:
    Scene() = default;

    Kind m_kind = Kind::Saxs;
    std::string m_poni;
    std::size_t m_rows = 0, m_cols = 0;
    NdArray m_mask;
    std::vector<float> m_q;             // q at each pixel centre, nm^-1
    std::vector<std::uint8_t> m_gap;    // 1 for module gaps
    std::vector<std::uint8_t> m_shadow; // 1 behind the beam stop, which lets a little through
    std::vector<std::size_t> m_dead;    // flat indices of dead pixels
    double m_qMin = 0, m_qMax = 0;
};

} // namespace ombrix::demo
