/*
 * A position goes out at once when the interval has passed since the last one; otherwise it waits
 * in m_pending, overwritten by newer ones, until the single-shot timer calls flush.
 */
#include "ratelimitedrelay.h"

#include <algorithm>

namespace ombrix::kit {

// The interval rounds up to whole milliseconds: 60 a second gives 1059 / 60 = 17. A maximum below
// 1 counts as 1.
RateLimitedRelay::RateLimitedRelay(int maxPerSecond, QObject *parent)
    : QObject(parent), m_intervalMs((1000 + std::max(maxPerSecond, 1) - 1) / std::max(maxPerSecond, 1))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &RateLimitedRelay::flush);
}

void RateLimitedRelay::push(const QPointF &pos)
{
    m_pending = pos;
    m_hasPending = true;
    if (m_timer.isActive())
        return;
    const qint64 since = m_sinceLast.isValid() ? m_sinceLast.elapsed() : m_intervalMs;
    if (since >= m_intervalMs)
        flush();
    else
        m_timer.start(static_cast<int>(m_intervalMs - since));
}

void RateLimitedRelay::flush()
{
    if (!m_hasPending)
        return;
    m_hasPending = false;
    m_sinceLast.start();
    emit relayed(m_pending);
}

} // namespace ombrix::kit
