/*
 * Runs one job at a time on a single pool thread and announces its end through the event loop.
 */
#include "ringworker.h"

#include <utility>

namespace ombrix::mask {

RingWorker::RingWorker(QObject *parent) : QObject(parent)
{
    m_worker.setMaxThreadCount(1);
}

RingWorker::~RingWorker()
{
    m_worker.waitForDone();
}

void RingWorker::run(std::function<void()> job)
{
    if (m_computing || !job)
        return;
    m_computing = true;
    m_worker.start([this, job = std::move(job)] {
        job();
        // Queued so that the flag is cleared and ready emitted on this object's thread, not the
        // worker's.
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_computing = false;
                emit ready();
            },
            Qt::QueuedConnection);
    });
}

} // namespace ombrix::mask
