// The rows of a waterfall laid out by their time stamps: each row lasts from its own time to the next
// row's, the newest as long as a typical interval, so that pauses in a run show as tall rows.
#pragma once

#include <vector>

namespace ombrix::plot {

class RowTimes
{
public:
    // `times`: the rows' time stamps in seconds, oldest first. A clock that went back is read as no time
    // passing, so rows never overlap.
    explicit RowTimes(std::vector<double> times);

    int rows() const { return int(m_starts.size()); }
    // The span of the axis: the first row's start to the newest row's end.
    double start() const;
    double end() const;
    double startOf(int row) const;
    double endOf(int row) const;
    // The row in effect at time `t`, or -1 outside the span.
    int rowAt(double t) const;

private:
    std::vector<double> m_starts;
    double m_lastLength = 1;
};

} // namespace ombrix::plot
