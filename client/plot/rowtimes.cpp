/*
 * Turns time stamps into ordered, gap-free row intervals and finds a row by binary search. The
 * constructor settles the order and the last row's length once; the queries read that result, and
 * the search depends on its order.
 */
#include "rowtimes.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace ombrix::plot {

RowTimes::RowTimes(std::vector<double> times) : m_starts(std::move(times))
{
    for (std::size_t k = 1; k < m_starts.size(); ++k)
        if (!(m_starts[k] >= m_starts[k - 1])) // NaN too
            m_starts[k] = m_starts[k - 1];
    // The newest row has no successor yet: it lasts as long as the middle interval, one second without any.
    std::vector<double> intervals;
    for (std::size_t k = 1; k < m_starts.size(); ++k)
        if (m_starts[k] > m_starts[k - 1])
            intervals.push_back(m_starts[k] - m_starts[k - 1]);
    if (!intervals.empty()) {
        // nth_element puts just this element in its sorted place. An even count takes the upper of
        // the two middle ones: 1 and 3 give 3.
        const auto middle = intervals.begin() + std::ptrdiff_t(intervals.size() / 2);
        std::nth_element(intervals.begin(), middle, intervals.end());
        m_lastLength = *middle;
    }
}

double RowTimes::start() const
{
    return m_starts.empty() ? 0 : m_starts.front();
}

double RowTimes::end() const
{
    return m_starts.empty() ? 0 : m_starts.back() + m_lastLength;
}

double RowTimes::startOf(int row) const
{
    return m_starts[std::size_t(row)];
}

double RowTimes::endOf(int row) const
{
    return row + 1 < rows() ? m_starts[std::size_t(row) + 1] : end();
}

int RowTimes::rowAt(double t) const
{
    if (m_starts.empty() || !(t >= start()) || !(t < end()))
        return -1;
    // The last of several equal starts wins: starts 0, 5, 5, 8 and t = 5 give 3 - 1, row 2.
    return int(std::upper_bound(m_starts.begin(), m_starts.end(), t) - m_starts.begin()) - 1;
}

} // namespace ombrix::plot
