// Passes on the newest of a stream of positions at most a given number of times a second, so that a burst
// of mouse moves costs a few redraws; the last position of a burst always gets through.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QTimer>

namespace ombrix::kit {

class RateLimitedRelay : public QObject
{
    Q_OBJECT
public:
    explicit RateLimitedRelay(int maxPerSecond, QObject *parent = nullptr);
    int intervalMs() const { return m_intervalMs; }

public slots:
    void push(const QPointF &pos);

signals:
    void relayed(const QPointF &pos);

private:
    void flush();

    int m_intervalMs;
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    QPointF m_pending;
    bool m_hasPending = false;
};

} // namespace ombrix::kit
