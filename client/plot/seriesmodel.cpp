/*
 * Presents a history series as a Qt table and turns changes of the history into row signals. The
 * patterns are read live from the history, while m_rows and m_firstFrame hold what the views were
 * last told. sync() compares the two and announces the difference, so it has to run after the
 * history changes and before the views read rows again.
 */
#include "seriesmodel.h"

#include <algorithm>

#include <QDateTime>

namespace ombrix::plot {

namespace {

// x() returns a reference, so the empty axis needs an object that outlives the call.
const std::vector<double> kNoAxis;

} // namespace

SeriesModel::SeriesModel(const History &history, QObject *parent) : QAbstractTableModel(parent), m_history(history) {}

void SeriesModel::setSeries(std::uint64_t id)
{
    if (id == m_seriesId)
        return;
    beginResetModel();
    m_seriesId = id;
    // series() looks up m_seriesId, which must therefore be set first.
    const HistorySeries *shown = series();
    m_rows = shown ? int(shown->entries.size()) : 0;
    m_firstFrame = shown && !shown->entries.empty() ? shown->entries.front().frame : 0;
    endResetModel();
}

void SeriesModel::sync()
{
    const HistorySeries *shown = series();
    if (!shown) {
        if (m_rows == 0 && m_seriesId == 0)
            return;
        beginResetModel();
        m_seriesId = 0;
        m_rows = 0;
        m_firstFrame = 0;
        endResetModel();
        return;
    }
    // A series only loses patterns at its start (the budget) and gains them at its end.
    const int rows = int(shown->entries.size());
    const std::size_t firstFrame = rows > 0 ? shown->entries.front().frame : m_firstFrame;
    // Counts on frame numbers that rise by one per pattern. With 5 rows from frame 10, a new first
    // frame 13 removes 3 rows; a first frame 20 would give 10 and is cut to the 5 that exist.
    const int removed = m_rows > 0 ? int(std::min<std::size_t>(firstFrame - m_firstFrame, std::size_t(m_rows))) : 0;
    if (removed > 0) {
        beginRemoveRows({}, 0, removed - 1);
        // Changed between begin and end, so that rowCount() agrees with each signal. The removal
        // goes first: afterwards row 0 means the same pattern here and in the history.
        m_rows -= removed;
        m_firstFrame = firstFrame;
        endRemoveRows();
    }
    if (rows > m_rows) {
        beginInsertRows({}, m_rows, rows - 1);
        m_rows = rows;
        m_firstFrame = firstFrame;
        endInsertRows();
    }
}

const HistoryEntry &SeriesModel::entry(int row) const
{
    // Needs a shown series that is still in the history; at() throws for a row past its end.
    return series()->entries.at(std::size_t(row));
}

const std::vector<double> &SeriesModel::x() const
{
    const HistorySeries *shown = series();
    return shown ? shown->x : kNoAxis;
}

int SeriesModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : m_rows;
}

int SeriesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SeriesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const HistoryEntry &e = entry(index.row());
    switch (index.column()) {
    case FrameColumn:
        return qulonglong(e.frame);
    case FileColumn: {
        const QString path = QString::fromStdString(e.file);
        if (role == Qt::ToolTipRole)
            return path;
        // Without a slash lastIndexOf() gives -1, and mid(0) keeps the whole name.
        return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }
    case TimeColumn:
        // Seconds since the epoch become milliseconds, shown in local time.
        return QDateTime::fromMSecsSinceEpoch(qint64(e.time * 1000)).toString(QStringLiteral("HH:mm:ss.zzz"));
    case TransmissionColumn:
        return QString::number(e.transmission, 'f', 5);
    default:
        return {};
    }
}

QVariant SeriesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case FrameColumn:
        return QStringLiteral("Frame");
    case FileColumn:
        return QStringLiteral("File");
    case TimeColumn:
        return QStringLiteral("Time");
    case TransmissionColumn:
        return QStringLiteral("Tr");
    default:
        return {};
    }
}

} // namespace ombrix::plot
