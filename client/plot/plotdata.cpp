/*
 * Prepares decoded results for display and works out titles, cursor values and window positions.
 * Incoming data passes through shape and type checks first, and whatever does not fit yields an
 * empty result instead of an error. A pattern that passes has positive or NaN y values, which the
 * cursor lookup then reads by the index of the nearest x. The functions share no state and can be
 * called in any order.
 */
#include "plotdata.h"

#include "levelmap.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ombrix::plot {

namespace {

std::optional<std::vector<double>> numericRow(const NdArray &row)
{
    if (row.ndim() != 1)
        return std::nullopt;
    // The conversion lets the row arrive in another numeric type. The copy is taken while `values`
    // still holds the memory that p points into.
    const NdArray values = row.astype(DType::Float64);
    const double *p = values.data<double>();
    return std::vector<double>(p, p + values.size());
}

std::optional<std::vector<double>> numericRow(const std::variant<NoArray, NdArray> &row)
{
    if (const auto *array = std::get_if<NdArray>(&row))
        return numericRow(*array);
    return std::nullopt;
}

// Any other shape gives no rows, which the row count in takePattern() then rejects.
std::vector<NdArray> tableRows(const NdArray &table)
{
    return table.ndim() == 2 ? table.rows() : std::vector<NdArray>{};
}

} // namespace

std::optional<Pattern> takePattern(const Data1D &data1d)
{
    std::vector<std::optional<std::vector<double>>> rows;
    if (const auto *decoded = std::get_if<DecodedRows>(&data1d)) {
        // An unusable row is kept as an empty entry, so it fails the check below instead of
        // shifting later rows into its place.
        for (const auto &row : *decoded)
            rows.push_back(numericRow(row));
    } else if (const auto *table = std::get_if<NdArray>(&data1d)) {
        for (const NdArray &row : tableRows(*table))
            rows.push_back(numericRow(row));
    }
    // The third row must be numeric too, but its length may differ; sigma then stays empty.
    if (rows.size() != 3 || !rows[0] || !rows[1] || !rows[2] || rows[0]->size() != rows[1]->size())
        return std::nullopt;

    Pattern pattern{std::move(*rows[0]), std::move(*rows[1]), {}};
    if (rows[2]->size() == pattern.x.size())
        pattern.sigma = std::move(*rows[2]);
    double smallestPositive = std::numeric_limits<double>::infinity();
    for (double v : pattern.y)
        if (v > 0 && v < smallestPositive)
            smallestPositive = v;
    // Still infinite means that no finite positive value was found.
    if (std::isinf(smallestPositive))
        return std::nullopt;
    // For y = 0, 3, -1, 0.5 the result is 0.5, 3, 0.5, 0.5. NaN fails the comparison and stays.
    for (double &v : pattern.y)
        if (v <= 0)
            v = smallestPositive;
    return pattern;
}

// The pointer leads into the caller's `image` and is valid only as long as that is.
const NdArray *showableImage(const std::optional<DecodedImage> &image)
{
    if (!image)
        return nullptr;
    const auto *array = std::get_if<NdArray>(&*image);
    if (!array || array->ndim() != 2)
        return nullptr;
    const auto range = kit::valueRange(*array);
    if (!range)
        return nullptr;
    const double span = range->max - range->min;
    const double magnitude = std::max(std::abs(range->min), std::abs(range->max));
    // 0 to 0.01 passes by the relative test. 1000000 to 1000000.05 fails both, as its span is
    // below 0.1 and below the relative limit of about 1.
    return span >= 0.1 || span > 1e-6 * magnitude ? array : nullptr;
}

QString patternTitle(const Json &state)
{
    std::string chiFile;
    double transmission = 0;
    if (state.is_object()) {
        // The types are checked before get(), which would throw on a mismatch.
        const auto chi = state.find("chiFile");
        if (chi != state.end() && chi->is_string())
            chiFile = chi->get<std::string>();
        const auto tr = state.find("transmission");
        if (tr != state.end() && tr->is_number())
            transmission = tr->get<double>();
    }
    return QString::fromStdString(chiFile) + QStringLiteral("; Tr = ") + QString::number(transmission, 'f', 5);
}

// Scans all points, so x need not be sorted. With points at 1 and 10 and the cursor at 4, a linear
// axis picks 1 (distance 3 against 6), a logarithmic one picks 10 (about 0.92 against 1.39).
std::optional<double> valueNear(const Pattern &pattern, double x, bool logX)
{
    if (pattern.x.empty() || !std::isfinite(x) || (logX && !(x > 0)))
        return std::nullopt;
    const auto onScreen = [logX](double value) { return logX ? std::log(value) : value; };
    const double cursor = onScreen(x);
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    std::size_t best = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < pattern.x.size(); ++k) {
        const double xk = pattern.x[k];
        if (logX && !(xk > 0))
            continue;
        lo = std::min(lo, xk);
        hi = std::max(hi, xk);
        const double distance = std::abs(onScreen(xk) - cursor);
        // The strict comparison keeps the first of equally near points and passes over a NaN
        // distance.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = k;
        }
    }
    if (x < lo || x > hi || std::isinf(bestDistance))
        return std::nullopt;
    return pattern.y[best];
}

QString radialAxisTitle(const QString &units)
{
    if (units == QLatin1String("t"))
        return QStringLiteral("2θ (°)");
    if (units == QLatin1String("q"))
        return QStringLiteral("q (nm⁻¹)");
    if (units == QLatin1String("a"))
        return QStringLiteral("q (Å⁻¹)");
    return QStringLiteral("x");
}

QPoint placeBeside(const QRect &mainFrame, const QSize &size, const QRect &screen, int index)
{
    constexpr int kGap = 8, kStep = 40;
    const int top = mainFrame.top() + index * kStep;
    // QRect::right() is left + width - 1, hence the 1 added here and in the screen tests. A frame
    // from 100 with width 800 puts the window at 908.
    const int right = mainFrame.right() + 1 + kGap;
    const int left = mainFrame.left() - kGap - size.width();
    int x = right;
    // On a screen from 0 to 1366, a window 600 wide fits neither at 908 nor at -508, so it goes to
    // 766.
    if (!screen.isEmpty() && right + size.width() > screen.right() + 1)
        x = left >= screen.left() ? left : screen.right() + 1 - size.width();
    int y = top;
    // The outer max wins for a window taller than the screen, which keeps its top edge in view.
    if (!screen.isEmpty())
        y = std::max(screen.top(), std::min(y, screen.bottom() + 1 - size.height()));
    return {x, y};
}

QString cursorTitle(const QString &title, double x, double y)
{
    // All three values go into one arg() call, so a "%2" inside the title is not taken for a
    // placeholder.
    return QStringLiteral("%1; x=%2, y=%3").arg(title, QString::number(x, 'f', 3), QString::number(y, 'f', 3));
}

} // namespace ombrix::plot
