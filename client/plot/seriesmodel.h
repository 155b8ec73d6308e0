// One series of the history as a table for the history list and the waterfall: a row per pattern (oldest
// first) with its frame, file, time and transmission; the intensities are read through entry().
#pragma once

#include "history.h"

#include <cstdint>

#include <QAbstractTableModel>

namespace ombrix::plot {

class SeriesModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        FrameColumn,
        FileColumn,
        TimeColumn,
        TransmissionColumn,
        ColumnCount
    };

    explicit SeriesModel(const History &history, QObject *parent = nullptr);

    // Shows the series `id` (0: none).
    void setSeries(std::uint64_t id);
    std::uint64_t seriesId() const { return m_seriesId; }
    const HistorySeries *series() const { return m_history.findSeries(m_seriesId); }
    // Call after the history changed: patterns dropped for the budget become rows removed at the top, new
    // ones rows inserted at the end, a series that is gone (cleared, or dropped whole) an empty model.
    void sync();

    const HistoryEntry &entry(int row) const;
    const std::vector<double> &x() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const History &m_history;
    std::uint64_t m_seriesId = 0;
    int m_rows = 0;
    std::size_t m_firstFrame = 0;
};

} // namespace ombrix::plot
