// Runs the computation of the rings' scattering maps (a job the mask document hands out) on a worker thread:
// a detector of 16M pixels takes seconds, during which the editor must stay usable and show that it waits.
#pragma once

#include <functional>

#include <QObject>
#include <QThreadPool>

namespace ombrix::mask {

class RingWorker : public QObject
{
    Q_OBJECT

public:
    explicit RingWorker(QObject *parent = nullptr);
    // Waits for a job under way, so that its end is not announced to a window that is gone.
    ~RingWorker() override;

    // Starts `job` unless one is under way or it is empty; `ready` comes when it ends. One job at a time:
    // what is still missing then (the maps of a newer geometry) is asked for again.
    void run(std::function<void()> job);
    bool computing() const { return m_computing; }

signals:
    void ready();

private:
    bool m_computing = false;
    QThreadPool m_worker; // last member: destroyed first
};

} // namespace ombrix::mask
