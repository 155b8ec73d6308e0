// The patterns a result window has received since the client started, grouped into series (one per job
// start or change of radial axis), bounded by a memory budget. No widgets and no Qt: the waterfall, the
// history list and the exports read it, and its bounds are tested and timed on their own.
#pragma once

#include "ndarray.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace ombrix::plot {

struct HistoryEntry
{
    std::string file;        // the result's "chiFile"
    double time = 0;         // the result's "timestamp", seconds since the epoch
    double transmission = 0; // the result's "transmission"
    std::size_t frame = 0;   // 1 for the first pattern of its series, counting on when older ones are dropped
    std::vector<double> y;
    std::vector<double> sigma;
    std::shared_ptr<const NdArray> image; // kept for the newest few entries only
};

struct HistorySeries
{
    std::uint64_t id = 0;  // unique while the client runs
    std::string label;     // the job's folder, or "" when it is not known
    std::vector<double> x; // shared by every entry of the series
    std::deque<HistoryEntry> entries;
    std::size_t dropped = 0; // oldest entries of this series given up for the budget
};

class History
{
public:
    static constexpr std::size_t kDefaultBudgetBytes = std::size_t(256) << 20;
    static constexpr std::size_t kDefaultImagesKept = 3;

    explicit History(std::size_t budgetBytes = kDefaultBudgetBytes, std::size_t imagesKept = kDefaultImagesKept);

    // Adds a pattern. It opens a new series after startSeries, when the radial axis differs from the
    // current series' (new bins, range or unit), and for the first pattern. When the history then takes
    // more than nine tenths of the budget, the oldest entries are dropped down to eight tenths of it; the
    // newest entry always stays. `x` and `y` are
    // of equal length; `sigma` may be empty.
    void append(std::vector<double> x, HistoryEntry entry);
    // The next pattern opens a new series labelled `label`, even when its radial axis is the same.
    void startSeries(std::string label);
    void clear();

    void setBudget(std::size_t bytes);
    std::size_t budget() const { return m_budget; }
    // The memory the entries hold, as counted against the budget.
    std::size_t bytes() const { return m_bytes; }
    // Entries dropped for the budget since the last clear.
    std::size_t droppedTotal() const { return m_droppedTotal; }

    const std::deque<HistorySeries> &series() const { return m_series; }
    const HistorySeries *findSeries(std::uint64_t id) const;
    std::size_t entryCount() const;

private:
    static std::size_t entryBytes(const HistoryEntry &entry);
    void enforceBudget();
    void stripOldImages();

    std::size_t m_budget;
    std::size_t m_imagesKept;
    std::deque<HistorySeries> m_series;
    std::size_t m_bytes = 0;
    std::size_t m_droppedTotal = 0;
    std::uint64_t m_nextId = 1;
    bool m_startPending = false;
    std::string m_pendingLabel;
};

} // namespace ombrix::plot
