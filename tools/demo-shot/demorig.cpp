/*
 * Runs a server and a demo detector as child processes and drives a client window against them.
 * start() chooses a port, prepares the folder and launches both children on that port;
 * openClient() has to follow before waitForServer() or pressRun(), which use the window. A timer
 * then collects plot titles by kind, and waitForResults() polls their number. stop() takes
 * everything down in the reverse order, and signal handlers kill the children if this process dies
 * first.
 */
#include "demorig.h"

#include "plot1dview.h"
#include "wombrixc.h"
#include "wplot.h"

#include <cstddef>
#include <iterator>
#include <signal.h>

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

namespace {

// The system assigns the port, and the probe releases it on return. Knowing the number in advance
// lets the server and the demo be given the same one.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Tests the condition before the clock, so one that already holds succeeds even with ms at 0.
// qWait() keeps events running, without which neither the window nor the sampling timer would
// advance.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// The children's process ids, for when the test process dies of a signal and no destructor runs: QtTest
// aborts a test function that overruns its time, and the server and the demo detector would live on.
volatile sig_atomic_t g_childPids[2] = {0, 0};
// g_previousActions runs parallel to this list: entry k holds the earlier action of signal k.
constexpr int kGuardedSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT, SIGHUP};
struct sigaction g_previousActions[std::size(kGuardedSignals)];

// Runs in a signal handler, so it keeps to calls allowed there: kill, sigaction and raise.
void stopChildrenAndDie(int signal)
{
    // The test for pid > 0 matters: kill() with 0 would hit the whole process group, this process
    // included.
    for (volatile sig_atomic_t &pid : g_childPids)
        if (pid > 0)
            ::kill(pid_t(pid), SIGKILL);
    // Then whatever handled the signal before (QtTest's own report), or the default death.
    for (std::size_t k = 0; k < std::size(kGuardedSignals); ++k)
        if (kGuardedSignals[k] == signal)
            sigaction(signal, &g_previousActions[k], nullptr);
    // The signal is blocked while its handler runs, so this one is delivered on return and meets
    // the action just restored.
    raise(signal);
}

// Two zero ids mean that no guard is installed. Without the early return, a stop() before any
// start() would overwrite the live handlers with the zeroed g_previousActions.
void unguardChildren()
{
    if (g_childPids[0] == 0 && g_childPids[1] == 0)
        return;
    for (std::size_t k = 0; k < std::size(kGuardedSignals); ++k)
        sigaction(kGuardedSignals[k], &g_previousActions[k], nullptr);
    g_childPids[0] = 0;
    g_childPids[1] = 0;
}

void guardChildren(qint64 server, qint64 demo)
{
    // An older guard must go first, or this handler would be saved as its own predecessor and
    // raise() would lead back to it.
    unguardChildren();
    g_childPids[0] = sig_atomic_t(server);
    g_childPids[1] = sig_atomic_t(demo);
    struct sigaction action = {};
    action.sa_handler = stopChildrenAndDie;
    sigemptyset(&action.sa_mask);
    for (std::size_t k = 0; k < std::size(kGuardedSignals); ++k)
        sigaction(kGuardedSignals[k], &action, &g_previousActions[k]);
}

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // Asks politely for up to 10 seconds, then kills; the last wait collects a killed process.
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(2000);
}

} // namespace

DemoRig::DemoRig(Programs programs, QString folder) : m_programs(std::move(programs)), m_folder(std::move(folder))
{
    ombrix::prompts::Hooks hooks;
    hooks.message = [this](ombrix::prompts::Icon, const QString &title, const QString &text) {
        m_messages << title + QStringLiteral(": ") + text;
    };
    m_hooks = std::make_unique<ombrix::prompts::ScopedHooks>(hooks);
    // Merged channels let childOutput() show error output along with normal output.
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_demo.setProcessChannelMode(QProcess::MergedChannels);
    connect(&m_sampler, &QTimer::timeout, this, &DemoRig::sample);
}

DemoRig::~DemoRig()
{
    stop();
}

void DemoRig::stop()
{
    // sample() dereferences m_window, so the timer stops before the window goes. The guard is
    // lifted last, so a signal during the shutdown still kills the children.
    m_sampler.stop();
    if (m_window)
        m_window->close();
    m_window.reset();
    stopProcess(m_demo);
    stopProcess(m_server);
    unguardChildren();
}

void DemoRig::useDemoStore(const QString &folder)
{
    // Set this before the first use of QSettings, which derives its folder from the variable.
    // Child processes started later inherit it.
    qputenv("XDG_CONFIG_HOME", QDir(folder).filePath(QStringLiteral("config")).toLocal8Bit());
}

// Returns an empty string on success and otherwise the reason. The preparing run must finish
// before the watching one starts on the same folder.
QString DemoRig::start()
{
    m_port = freePort();
    const QStringList address{QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                              QString::number(m_port)};
    QProcess prepare;
    prepare.setProcessChannelMode(QProcess::MergedChannels);
    prepare.start(m_programs.demo, QStringList{QStringLiteral("--prepare")} + address + QStringList{m_folder});
    if (!prepare.waitForFinished(60000) || prepare.exitCode() != 0)
        return QStringLiteral("the demo folder could not be prepared: ") + QString::fromLocal8Bit(prepare.readAll());
    m_server.start(m_programs.server, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                       QStringLiteral("--port"), QString::number(m_port)});
    // This confirms that the process runs, not that it accepts clients yet; waitForServer() waits
    // for the window to show a connection.
    if (!m_server.waitForStarted(10000))
        return QStringLiteral("the server did not start: ") + m_server.errorString();
    m_demo.start(m_programs.demo,
                 QStringList{QStringLiteral("--watch")} + address + m_programs.demoOptions + QStringList{m_folder});
    if (!m_demo.waitForStarted(10000))
        return QStringLiteral("the demo detector did not start: ") + m_demo.errorString();
    // Installed here, inside the test function, so that it runs before the handlers QtTest set up earlier.
    guardChildren(m_server.processId(), m_demo.processId());
    return {};
}

WOmbrix &DemoRig::openClient()
{
    m_window = std::make_unique<WOmbrix>();
    m_window->start();
    // As "ombrix --load demo.obx" does once the window has started.
    m_window->loadSettingsFile(QDir(m_folder).filePath(QStringLiteral("demo.obx")));
    m_sampler.start(20);
    return *m_window;
}

bool DemoRig::waitForServer(int ms)
{
    auto *stopButton = m_window->findChild<QAbstractButton *>(QStringLiteral("stopServerButton"));
    return waitFor([&] { return stopButton->isVisible(); }, ms);
}

void DemoRig::pressRun()
{
    for (const char *name : {"runWaxsButton", "runSaxsButton"}) {
        auto *button = m_window->findChild<QAbstractButton *>(QLatin1String(name));
        QTest::mouseClick(button, Qt::LeftButton);
    }
}

void DemoRig::sample()
{
    for (WPlot *plot : m_window->findChildren<WPlot *>()) {
        const QString title = plot->findChild<ombrix::plot::Plot1DView *>(QStringLiteral("plot1DView"))->title();
        // Files the title under the first word of the window title: a window title starting with
        // "WAXS " counts for WAXS.
        if (!title.isEmpty())
            m_seen[plot->windowTitle().section(QLatin1Char(' '), 0, 0)].insert(title);
    }
}

int DemoRig::results(const QString &kind) const
{
    // find() leaves the map unchanged, and a kind with no title yet gives 0.
    const auto found = m_seen.find(kind);
    return found == m_seen.end() ? 0 : int(found->second.size());
}

bool DemoRig::waitForResults(int count, int ms)
{
    return waitFor([&] { return results(QStringLiteral("WAXS")) >= count && results(QStringLiteral("SAXS")) >= count; },
                   ms);
}

QString DemoRig::childOutput()
{
    // Reading drains the buffers, so a second call returns just what was written since.
    return QStringLiteral("server: ") + QString::fromLocal8Bit(m_server.readAll()) + QStringLiteral("\ndemo: ") +
           QString::fromLocal8Bit(m_demo.readAll());
}
