/*
 * Runs one job at a time on a worker thread and hands its outcome over through a member that the
 * worker writes before its thread ends and finished() announces afterwards, so it needs no lock.
 */
#include "calibrunner.h"

#include <QThread>

namespace ombrix::calib {

CalibRunner::CalibRunner(QObject *parent) : QObject(parent) {}

CalibRunner::~CalibRunner()
{
    if (m_thread) {
        m_cancel = true;
        m_thread->wait();
        delete m_thread;
    }
}

bool CalibRunner::start(Job job)
{
    if (m_thread)
        return false;
    m_cancel = false;
    m_outcome.reset();
    m_thread = QThread::create([this, job = std::move(job)] {
        const Progress progress = [this](double share) {
            const int percent = int(share * 100);
            // The job calls this on the worker thread; the queued call moves the signal to this
            // object's thread.
            QMetaObject::invokeMethod(
                this, [this, percent] { emit progressed(percent); }, Qt::QueuedConnection);
            return !m_cancel.load();
        };
        Outcome outcome = job(progress);
        m_outcome = std::move(outcome);
    });
    connect(m_thread, &QThread::finished, this, [this] {
        m_thread->deleteLater();
        // Cleared before the signal, so that a handler of finished() can start the next job.
        m_thread = nullptr;
        emit finished();
    });
    m_thread->start();
    return true;
}

void CalibRunner::cancel()
{
    m_cancel = true;
}

} // namespace ombrix::calib
