#include "calibrant.h"

#include "readerguard.h"
#include "textutil.h"
#include "wholefile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <numbers>

namespace ombrix::calib {

namespace {

// Which reflections (h, k, l) a space group lets through (its general conditions, plus the special ones of
// the occupied sites where those remove whole families, as for diamond silicon).
using Rule = bool (*)(int h, int k, int l);

bool even(int n)
{
    return n % 2 == 0;
}

bool anyReflection(int, int, int)
{
    return true;
}

// Face-centred cubic (Fm-3m: Au, Pt, Ni, NaCl, CeO2): h, k, l all even or all odd.
bool faceCentred(int h, int k, int l)
{
    return even(h + k) && even(k + l);
}

// Silicon, Fd-3m with atoms on 8a: face-centred, and all odd or h + k + l a multiple of 4.
bool diamond(int h, int k, int l)
{
    return faceCentred(h, k, l) && (!even(h) || (h + k + l) % 4 == 0);
}

// A lamellar stack seen only along its layer normal (silver behenate): the orders 00l.
bool lamellar(int h, int k, int)
{
    return h == 0 && k == 0;
}

// Rutile, P4_2/mnm: 0kl (and h0l by the fourfold axis) with k + l even.
bool rutile(int h, int k, int l)
{
    return !((h == 0 && !even(k + l)) || (k == 0 && !even(h + l)));
}

// Anatase, I4_1/amd: body centring, hk0 with h and k even, hhl with 2h + l a multiple of 4.
bool anatase(int h, int k, int l)
{
    if (!even(h + k + l) || (l == 0 && !(even(h) && even(k))))
        return false;
    return !(h == k || h == -k) || (2 * h + l) % 4 == 0;
}

// Corundum type (R-3c, hexagonal axes: alpha-Al2O3, Cr2O3): -h + k + l a multiple of 3, and l even on the
// h-h0l zone and its equivalents (h = 0, k = 0, h = -k).
bool corundum(int h, int k, int l)
{
    if ((-h + k + l) % 3 != 0)
        return false;
    return !(h == 0 || k == 0 || h == -k) || even(l);
}

// Zincite, P6_3mc: hh-2hl (h = k and its equivalents) with l even.
bool wurtzite(int h, int k, int l)
{
    return !(h == k || k == -2 * h || h == -2 * k) || even(l);
}

// Quartz, P3_221: 000l with l a multiple of 3.
bool quartz(int h, int k, int l)
{
    return !(h == 0 && k == 0) || l % 3 == 0;
}

struct Cell
{
    double a, b, c, alpha, beta, gamma; // Å and degrees
};

struct Entry
{
    const char *name;
    Cell cell;
    Rule rule;
};

Cell cubic(double a)
{
    return {a, a, a, 90, 90, 90};
}

Cell hexagonal(double a, double c)
{
    return {a, a, c, 90, 90, 120};
}

Cell tetragonal(double a, double c)
{
    return {a, a, c, 90, 90, 90};
}

const std::vector<Entry> &table()
{
    // Lattice constants as the standards' certificates and pyFAI's calibrant files give them.
    static const std::vector<Entry> entries{
        {"AgBh", {1, 1, 58.38, 90, 90, 90}, lamellar},
        {"LaB6", cubic(4.156826), anyReflection},
        {"LaB6_SRM660a", cubic(4.1569162), anyReflection},
        {"LaB6_SRM660b", cubic(4.15689), anyReflection},
        {"LaB6_SRM660c", cubic(4.156826), anyReflection},
        {"CeO2", cubic(5.411651), faceCentred},
        {"Si", cubic(5.4311946), diamond},
        {"Si_SRM640", cubic(5.43088), diamond},
        {"Si_SRM640a", cubic(5.430825), diamond},
        {"Si_SRM640b", cubic(5.43094), diamond},
        {"Si_SRM640c", cubic(5.4311946), diamond},
        {"Si_SRM640d", cubic(5.43123), diamond},
        {"Si_SRM640e", cubic(5.431179), diamond},
        {"alpha_Al2O3", hexagonal(4.7570, 12.9877), corundum},
        {"Au", cubic(4.0782), faceCentred},
        {"Pt", cubic(3.9231), faceCentred},
        {"Ni", cubic(3.52387), faceCentred},
        {"NaCl", cubic(5.6401), faceCentred},
        {"ZnO", hexagonal(3.249897, 5.20653), wurtzite},
        {"Cr2O3", hexagonal(4.958979, 13.59592), corundum},
        {"quartz", hexagonal(4.9160, 5.4054), quartz},
        {"TiO2", tetragonal(4.593927, 2.958875), rutile},
        {"rutile", tetragonal(4.593927, 2.958875), rutile},
        {"anatase", tetragonal(3.7852, 9.5139), anatase},
    };
    return entries;
}

using ombrix::text::lowered;

// d-spacings of every allowed reflection with d >= dMin: 1/d² = hᵀ G* h with G* the inverse of the cell's
// metric tensor; |h| <= a/d bounds the search for any cell.
std::vector<double> reflections(const Cell &cell, Rule rule, double dMin)
{
    const double deg = std::numbers::pi / 180.0;
    const double ca = std::cos(cell.alpha * deg), cb = std::cos(cell.beta * deg), cg = std::cos(cell.gamma * deg);
    const double g[3][3] = {{cell.a * cell.a, cell.a * cell.b * cg, cell.a * cell.c * cb},
                            {cell.a * cell.b * cg, cell.b * cell.b, cell.b * cell.c * ca},
                            {cell.a * cell.c * cb, cell.b * cell.c * ca, cell.c * cell.c}};
    const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                       g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                       g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
    double inv[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            inv[i][j] = (g[i1][j1] * g[i2][j2] - g[i1][j2] * g[i2][j1]) / det;
        }
    const int hMax = int(cell.a / dMin), kMax = int(cell.b / dMin), lMax = int(cell.c / dMin);
    const double limit = 1.0 / (dMin * dMin);
    std::vector<double> inverseSquares;
    for (int h = -hMax; h <= hMax; ++h)
        for (int k = -kMax; k <= kMax; ++k)
            for (int l = -lMax; l <= lMax; ++l) {
                if ((h == 0 && k == 0 && l == 0) || !rule(h, k, l))
                    continue;
                const double v[3] = {double(h), double(k), double(l)};
                double s = 0;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j)
                        s += inv[i][j] * v[i] * v[j];
                if (s <= limit)
                    inverseSquares.push_back(s);
            }
    std::sort(inverseSquares.begin(), inverseSquares.end());
    std::vector<double> d;
    for (double s : inverseSquares) {
        const double value = 1.0 / std::sqrt(s);
        if (d.empty() || d.back() - value > 1e-9 * value)
            d.push_back(value);
    }
    return d;
}

std::variant<Calibrant, std::string> readDSpacings(std::string_view text, std::string name)
{
    Calibrant calibrant{std::move(name), {}};
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        std::string_view line = ombrix::text::takeLine(text);
        line = line.substr(0, line.find('#'));
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos)
            continue;
        line.remove_prefix(first);
        const std::size_t tokenEnd = std::min(line.find_first_of(" \t\r,;"), line.size());
        double d = 0;
        const auto [ptr, error] = std::from_chars(line.data(), line.data() + tokenEnd, d);
        if (error != std::errc() || ptr != line.data() + tokenEnd || !std::isfinite(d) || !(d > 0))
            return "line " + std::to_string(lineNumber) + " holds no positive d-spacing";
        calibrant.dSpacings.push_back(d);
    }
    if (calibrant.dSpacings.empty())
        return std::string("no d-spacing in the file");
    std::sort(calibrant.dSpacings.begin(), calibrant.dSpacings.end(), std::greater<>());
    calibrant.dSpacings.erase(std::unique(calibrant.dSpacings.begin(), calibrant.dSpacings.end()),
                              calibrant.dSpacings.end());
    return calibrant;
}

} // namespace

std::vector<std::string> calibrantNames()
{
    std::vector<std::string> names;
    for (const Entry &entry : table())
        names.emplace_back(entry.name);
    return names;
}

std::variant<Calibrant, std::string> namedCalibrant(std::string_view name, double dMin)
{
    const std::string key = lowered(name);
    for (const Entry &entry : table())
        if (lowered(entry.name) == key) {
            if (!(dMin > 0))
                return std::string("the smallest d-spacing must be positive");
            return Calibrant{entry.name, reflections(entry.cell, entry.rule, dMin)};
        }
    return "unknown calibrant \"" + std::string(name) + "\"";
}

std::variant<Calibrant, std::string> parseDSpacings(std::string_view text, std::string name)
{
    try {
        return readDSpacings(text, std::move(name));
    } catch (...) {
        return currentExceptionReason();
    }
}

std::variant<Calibrant, std::string> loadCalibrant(const std::string &nameOrPath, double dMin)
{
    auto named = namedCalibrant(nameOrPath, dMin);
    if (std::holds_alternative<Calibrant>(named))
        return named;
    const auto bytes = readWholeFile(nameOrPath);
    if (!bytes)
        return named; // neither a calibrant's name nor a readable file: the name is what the user meant
    std::string stem = nameOrPath.substr(nameOrPath.find_last_of('/') + 1);
    stem = stem.substr(0, stem.find_last_of('.'));
    auto parsed = parseDSpacings(*bytes, stem.empty() ? nameOrPath : stem);
    if (auto *error = std::get_if<std::string>(&parsed))
        return nameOrPath + ": " + *error;
    return parsed;
}

double twoThetaOf(double d, double wavelength)
{
    const double s = wavelength * 1e10 / (2.0 * d);
    return s <= 1.0 ? 2.0 * std::asin(s) : std::nan("");
}

} // namespace ombrix::calib
