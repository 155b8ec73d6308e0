/*
 * Reads a Fit2D distortion spline and evaluates its two displacement surfaces as tensor products
 * of cubic B-splines. Headings are looked for on each line, and the numbers after a heading fill
 * the region, the pixel sizes or one surface; a spline comes out only when all four sections were
 * found. For evaluation, the basis values along x are prepared once per set of x positions, and
 * each row then needs only one basis in y. The parser's checks on knot counts, knot order and
 * number of coefficients are what the evaluation's indexing rests on.
 */
#include "spline.h"

#include "readerguard.h"
#include "textutil.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace ombrix::integrate {

namespace {

using ombrix::text::trimmed;

constexpr std::size_t kFieldWidth = 14; // Fit2D writes every number as "%14.7E"
constexpr std::size_t kDegree = 3;

// The file's lines with trailing white space removed (CR LF files included), as pyFAI reads them.
std::vector<std::string_view> splitLines(std::string_view text)
{
    // The lines are views into text, which must outlive them. An empty line stays in the list
    // because it ends a block of numbers, and because messages count lines by their place here.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<double> parseNumber(std::string_view field)
{
    field = trimmed(field);
    // from_chars takes no leading plus sign; "+-1" is left as it is and so is refused.
    if (field.size() > 1 && field.front() == '+' && field[1] != '-')
        field.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (field.empty() || error != std::errc() || end != field.data() + field.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::size_t> parseCount(std::string_view token)
{
    // from_chars into an unsigned type refuses a sign, and the end test refuses "14.0"; a count
    // too large for size_t gives an error code.
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (token.empty() || error != std::errc() || end != token.data() + token.size())
        return std::nullopt;
    return value;
}

// Reads `count` fixed-width numbers from the start of a line; nullopt when one is missing or not a number.
std::optional<std::vector<double>> readFields(std::string_view line, std::size_t count)
{
    std::vector<double> values;
    for (std::size_t k = 0; k < count; ++k) {
        // The start is capped at the line's length since substr throws beyond it; a line too short
        // then yields an empty field, which is no number. Field 2 starts at character 28.
        const auto value = parseNumber(line.substr(std::min(line.size(), k * kFieldWidth), kFieldWidth));
        if (!value)
            return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

// One distortion surface: the line of knot counts, then fixed-width numbers up to the next empty line (the
// x knots, the y knots, then the coefficients, wrapped at any width).
std::variant<SplineSurface, std::string> readSurface(const std::vector<std::string_view> &lines, std::size_t header,
                                                     std::string_view section)
{
    const std::string where = "spline " + std::string(section) + ": ";
    if (header + 1 >= lines.size())
        return where + "the knot counts are missing";
    std::array<std::size_t, 2> counts{};
    std::size_t found = 0;
    std::string_view rest = lines[header + 1];
    while (true) {
        rest = trimmed(rest);
        if (rest.empty())
            break;
        const std::size_t space = std::min(rest.size(), rest.find_first_of(" \t"));
        const auto count = parseCount(rest.substr(0, space));
        if (!count || found == counts.size())
            return where + "the knot counts are not two whole numbers";
        counts[found++] = *count;
        rest.remove_prefix(space);
    }
    if (found != counts.size())
        return where + "the knot counts are not two whole numbers";
    const auto [nx, ny] = counts;
    // Four knots at each end bound the span of a cubic. The test also keeps the unsigned
    // subtractions nx - 4 and ny - 4 below from wrapping round.
    if (nx < 2 * (kDegree + 1) || ny < 2 * (kDegree + 1))
        return where + "a cubic spline needs at least 8 knots along each axis";

    std::vector<double> numbers;
    for (std::size_t k = header + 2; k < lines.size() && !lines[k].empty(); ++k) {
        const std::string_view line = lines[k];
        // As pyFAI: a partial field at the end of a line is not a number of the file.
        for (std::size_t field = 0; field < line.size() / kFieldWidth; ++field) {
            const auto value = parseNumber(line.substr(field * kFieldWidth, kFieldWidth));
            if (!value)
                return where + "line " + std::to_string(k + 1) + " holds something that is not a number";
            // Tested before the cast below, since converting a double beyond float's range is
            // undefined.
            if (std::abs(*value) > double(std::numeric_limits<float>::max()))
                return where + "line " + std::to_string(k + 1) + " holds a number beyond single precision";
            // pyFAI keeps knots and coefficients in single precision; so do we, to compute the same surface.
            numbers.push_back(static_cast<float>(*value));
        }
    }
    // A cubic has four fewer coefficients than knots on each axis: 8 by 8 knots give 4 * 4 = 16,
    // so 32 numbers in all.
    const std::size_t coefficients = (nx - kDegree - 1) * (ny - kDegree - 1);
    if (numbers.size() != nx + ny + coefficients)
        return where + "expected " + std::to_string(nx + ny + coefficients) +
               " numbers (knots and coefficients), found " + std::to_string(numbers.size());

    SplineSurface surface;
    surface.knotsX.assign(numbers.begin(), numbers.begin() + std::ptrdiff_t(nx));
    surface.knotsY.assign(numbers.begin() + std::ptrdiff_t(nx), numbers.begin() + std::ptrdiff_t(nx + ny));
    surface.coeff.assign(numbers.begin() + std::ptrdiff_t(nx + ny), numbers.end());
    // basisAt searches the knots by bisection, which needs them sorted; equal neighbours are
    // allowed.
    if (!std::is_sorted(surface.knotsX.begin(), surface.knotsX.end()) ||
        !std::is_sorted(surface.knotsY.begin(), surface.knotsY.end()))
        return where + "the knots are not in ascending order";
    return surface;
}

// The knot interval l (knots[l] <= x < knots[l + 1], within the spline's span) and the four non-zero cubic
// B-spline values at x, by de Boor's recurrence as FITPACK's fpbspl computes them. x is clamped to the span.
SplineRows::Basis basisAt(const std::vector<double> &t, double x)
{
    const std::size_t n = t.size();
    x = std::clamp(x, t[kDegree], t[n - kDegree - 1]);
    // The search leaves out the outer four knots at each end, so interval lies in 3..n - 5 even at
    // the right end of the span, and the four coefficients from interval - 3 to interval exist.
    // With 8 knots the searched stretch is empty and interval is 3.
    const auto first = t.begin() + std::ptrdiff_t(kDegree + 1);
    const auto last = t.begin() + std::ptrdiff_t(n - kDegree - 1);
    SplineRows::Basis basis;
    basis.interval = std::size_t(std::upper_bound(first, last, x) - t.begin()) - 1;
    const std::size_t l = basis.interval;
    auto &h = basis.weight;
    h[0] = 1.0;
    // Each round raises the degree by one and spreads a weight over two neighbours. With knots 0,
    // 0, 0, 0, 1, 1, 1, 1 and x = 0.5 the result is 0.125, 0.375, 0.375, 0.125; the weights add up
    // to 1.
    for (std::size_t j = 1; j <= kDegree; ++j) {
        const std::array<double, 4> hh = h;
        h[0] = 0.0;
        for (std::size_t i = 1; i <= j; ++i) {
            const double right = t[l + i], left = t[l + i - j];
            // Repeated knots enclose no width; the term counts as 0 instead of dividing by zero.
            if (right == left) {
                h[i] = 0.0;
                continue;
            }
            const double f = hh[i - 1] / (right - left);
            h[i - 1] += f * (right - x);
            h[i] = f * (x - left);
        }
    }
    return basis;
}

std::variant<Spline, std::string> readSpline(std::string_view text)
{
    const std::vector<std::string_view> lines = splitLines(text);
    Spline spline;
    bool haveRegion = false, haveGrid = false, haveX = false, haveY = false;
    // Each line is tried as a heading, so the sections may come in any order and a repeated one
    // replaces the earlier. Number lines match no heading and pass through.
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::string title(trimmed(lines[k]));
        std::transform(title.begin(), title.end(), title.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        // For a heading on the last line this is empty, which readFields refuses as missing
        // numbers.
        const std::string_view next = k + 1 < lines.size() ? lines[k + 1] : std::string_view();
        if (title == "VALID REGION") {
            const auto region = readFields(next, 4);
            if (!region)
                return std::string("spline: the valid region is not four numbers");
            spline.xmin = (*region)[0];
            spline.ymin = (*region)[1];
            spline.xmax = (*region)[2];
            spline.ymax = (*region)[3];
            haveRegion = true;
        } else if (title == "GRID SPACING, X-PIXEL SIZE, Y-PIXEL SIZE") {
            const auto grid = readFields(next, 3);
            if (!grid)
                return std::string("spline: the grid spacing and pixel sizes are not three numbers");
            spline.gridSpacing = (*grid)[0];
            spline.pixelSizeX = (*grid)[1];
            spline.pixelSizeY = (*grid)[2];
            haveGrid = true;
        } else if (title == "X-DISTORTION" || title == "Y-DISTORTION") {
            auto surface = readSurface(lines, k, title);
            if (auto *error = std::get_if<std::string>(&surface))
                return std::move(*error);
            (title[0] == 'X' ? spline.xDisplacement : spline.yDisplacement) =
                std::move(std::get<SplineSurface>(surface));
            (title[0] == 'X' ? haveX : haveY) = true;
        }
    }
    if (!haveRegion || !haveGrid || !haveX || !haveY)
        return std::string("spline: not a Fit2D spline file (it lacks the ") +
               (!haveRegion ? "VALID REGION"
                : !haveGrid ? "GRID SPACING"
                : !haveX    ? "X-DISTORTION"
                            : "Y-DISTORTION") +
               " section)";
    if (!(spline.pixelSizeX > 0.0) || !(spline.pixelSizeY > 0.0))
        return std::string("spline: the pixel sizes are not positive");
    constexpr double kLargestSide = 1e6;
    const double width = spline.xmax - spline.xmin, height = spline.ymax - spline.ymin;
    if (!(width >= 1.0 && width <= kLargestSide && height >= 1.0 && height <= kLargestSide))
        return std::string("spline: the valid region is not the size of a detector");
    return spline;
}

} // namespace

std::variant<Spline, std::string> parseSpline(std::string_view text)
{
    try {
        return readSpline(text);
    } catch (...) {
        return "spline: " + currentExceptionReason();
    }
}

// The x positions are fixed for the life of the object, so their bases are computed once. m_alongX
// is work space with one slot per coefficient along x.
SplineRows::SplineRows(const SplineSurface &surface, const std::vector<double> &xs)
    : m_surface(surface), m_atX(xs.size()), m_alongX(surface.knotsX.size() - kDegree - 1)
{
    for (std::size_t j = 0; j < xs.size(); ++j)
        m_atX[j] = basisAt(surface.knotsX, xs[j]);
}

// out must have room for one value per x position. The call overwrites m_alongX, so two threads
// must not evaluate on one object at the same time.
void SplineRows::evaluate(double y, double *out)
{
    // Contract the coefficients with the y basis once per row, leaving a curve in x.
    const Basis atY = basisAt(m_surface.knotsY, y);
    const std::size_t columnsOfCoeff = m_surface.knotsY.size() - kDegree - 1;
    for (std::size_t r = 0; r < m_alongX.size(); ++r) {
        // Coefficients are stored with y running fastest: the one for x index r and y index c is
        // at r * columnsOfCoeff + c. The four that end at atY.interval carry weight.
        const double *c = &m_surface.coeff[r * columnsOfCoeff + atY.interval - kDegree];
        m_alongX[r] = c[0] * atY.weight[0] + c[1] * atY.weight[1] + c[2] * atY.weight[2] + c[3] * atY.weight[3];
    }
    for (std::size_t j = 0; j < m_atX.size(); ++j) {
        const double *a = &m_alongX[m_atX[j].interval - kDegree];
        const auto &w = m_atX[j].weight;
        out[j] = a[0] * w[0] + a[1] * w[1] + a[2] * w[2] + a[3] * w[3];
    }
}

std::vector<double> evaluateGrid(const SplineSurface &surface, const std::vector<double> &xs,
                                 const std::vector<double> &ys)
{
    // Row i belongs to ys[i], so the value at (xs[j], ys[i]) is at i * xs.size() + j.
    std::vector<double> values(xs.size() * ys.size());
    SplineRows rows(surface, xs);
    for (std::size_t i = 0; i < ys.size(); ++i)
        rows.evaluate(ys[i], values.data() + i * xs.size());
    return values;
}

} // namespace ombrix::integrate
