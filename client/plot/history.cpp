#include "history.h"

#include <algorithm>

namespace ombrix::plot {

History::History(std::size_t budgetBytes, std::size_t imagesKept) : m_budget(budgetBytes), m_imagesKept(imagesKept) {}

std::size_t History::entryBytes(const HistoryEntry &entry)
{
    std::size_t bytes =
        sizeof(HistoryEntry) + entry.file.capacity() + (entry.y.capacity() + entry.sigma.capacity()) * sizeof(double);
    if (entry.image)
        bytes += entry.image->nbytes() + sizeof(NdArray);
    return bytes;
}

void History::append(std::vector<double> x, HistoryEntry entry)
{
    entry.y.shrink_to_fit();
    entry.sigma.shrink_to_fit();
    if (m_series.empty() || m_startPending || m_series.back().x != x) {
        HistorySeries series;
        series.id = m_nextId++;
        series.label = m_startPending || m_series.empty() ? m_pendingLabel : m_series.back().label;
        x.shrink_to_fit();
        series.x = std::move(x);
        m_bytes += sizeof(HistorySeries) + series.x.capacity() * sizeof(double);
        m_series.push_back(std::move(series));
        m_startPending = false;
    }
    HistorySeries &current = m_series.back();
    entry.frame = current.dropped + current.entries.size() + 1;
    m_bytes += entryBytes(entry);
    current.entries.push_back(std::move(entry));
    stripOldImages();
    enforceBudget();
}

void History::startSeries(std::string label)
{
    m_startPending = true;
    m_pendingLabel = std::move(label);
}

void History::clear()
{
    m_series.clear();
    m_bytes = 0;
    m_droppedTotal = 0;
}

void History::setBudget(std::size_t bytes)
{
    m_budget = bytes;
    enforceBudget();
}

const HistorySeries *History::findSeries(std::uint64_t id) const
{
    const auto it = std::find_if(m_series.begin(), m_series.end(), [id](const auto &s) { return s.id == id; });
    return it == m_series.end() ? nullptr : &*it;
}

std::size_t History::entryCount() const
{
    std::size_t count = 0;
    for (const auto &series : m_series)
        count += series.entries.size();
    return count;
}

void History::stripOldImages()
{
    // Images are by far the largest part of a result; only the newest few are worth keeping.
    std::size_t withImage = 0;
    for (auto s = m_series.rbegin(); s != m_series.rend(); ++s) {
        for (auto e = s->entries.rbegin(); e != s->entries.rend(); ++e) {
            if (!e->image)
                continue;
            if (++withImage <= m_imagesKept)
                continue;
            m_bytes -= entryBytes(*e);
            e->image.reset();
            m_bytes += entryBytes(*e);
            return; // each append pushes at most one image past the limit
        }
    }
}

void History::enforceBudget()
{
    // The patterns take up to nine tenths of the budget; the rest is for what the window draws of them and
    // for the allocator's own overhead. Once over, they drop to eight tenths: the views then move their
    // rows once per many results instead of at every one.
    if (m_bytes <= m_budget / 10 * 9)
        return;
    const std::size_t target = m_budget / 10 * 8;
    while (m_bytes > target && !m_series.empty()) {
        HistorySeries &oldest = m_series.front();
        if (m_series.size() == 1 && oldest.entries.size() <= 1)
            break; // the newest pattern stays whatever its size
        if (!oldest.entries.empty()) {
            m_bytes -= entryBytes(oldest.entries.front());
            oldest.entries.pop_front();
            ++oldest.dropped;
            ++m_droppedTotal;
        }
        if (oldest.entries.empty()) {
            m_bytes -= sizeof(HistorySeries) + oldest.x.capacity() * sizeof(double);
            m_series.pop_front();
        }
    }
}

} // namespace ombrix::plot
