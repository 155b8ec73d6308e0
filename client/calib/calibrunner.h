// Runs a calibration (or a refit) on a thread of its own, so that the window stays responsive: progress comes
// back as signals on the GUI thread, and a cancel request stops the work at its next progress report.
#pragma once

#include "calibrate.h"

#include <atomic>
#include <functional>
#include <optional>
#include <variant>

#include <QObject>

class QThread;

namespace ombrix::calib {

class CalibRunner : public QObject
{
    Q_OBJECT

public:
    using Outcome = std::variant<Calibration, std::string>;
    using Job = std::function<Outcome(const Progress &)>;

    explicit CalibRunner(QObject *parent = nullptr);
    ~CalibRunner() override; // cancels and waits for a running job

    // Starts `job` unless one is running (then false).
    bool start(Job job);
    void cancel();
    bool running() const { return m_thread != nullptr; }
    // The outcome of the job that just finished; valid while handling finished().
    const Outcome &outcome() const { return *m_outcome; }

signals:
    void progressed(int percent);
    void finished();

private:
    QThread *m_thread = nullptr;
    std::atomic<bool> m_cancel{false};
    std::optional<Outcome> m_outcome;
};

} // namespace ombrix::calib
