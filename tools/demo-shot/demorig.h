// The whole demo in one process, for the end-to-end test and the README's picture: the real server and the
// demo detector as child processes on a free loopback port, and the real main window started the way
// scripts/run.sh starts the client (its settings store inside the demo folder, the demo settings loaded).
#pragma once

#include "prompts.h"

#include <map>
#include <memory>
#include <set>

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

class WOmbrix;

class DemoRig : public QObject
{
    Q_OBJECT
public:
    struct Programs
    {
        QString server, demo;
        QStringList demoOptions = {}; // added to the demo detector's command line (e.g. "--rate", "10")
    };
    DemoRig(Programs programs, QString folder);
    ~DemoRig() override; // stop()
    // Closes the window, then stops the demo detector and the server.
    void stop();

    // Points the per-user settings store into `folder`, as run.sh does for the demo client. Call it before
    // the application object exists: Qt reads the variable once.
    static void useDemoStore(const QString &folder);

    // Prepares the demo folder and starts the server and the demo detector; an empty text or the reason.
    QString start();
    // The main window, started and loaded with the demo settings.
    WOmbrix &openClient();
    // Waits until the main window shows a running server.
    bool waitForServer(int ms);
    // Presses "Run WAXS" and "Run SAXS".
    void pressRun();
    // Waits until both plot windows have shown `count` different results.
    bool waitForResults(int count, int ms);
    int results(const QString &kind) const; // "WAXS" or "SAXS"

    quint16 port() const { return m_port; }
    qint64 serverPid() const { return m_server.processId(); }
    // Message boxes the window would have shown ("title: text"), and what the children printed.
    const QStringList &messages() const { return m_messages; }
    QString childOutput();

private:
    void sample();

    Programs m_programs;
    QString m_folder;
    quint16 m_port = 0;
    QProcess m_server, m_demo;
    std::unique_ptr<ombrix::prompts::ScopedHooks> m_hooks;
    std::unique_ptr<WOmbrix> m_window;
    QTimer m_sampler;
    std::map<QString, std::set<QString>> m_seen; // plot window -> pattern titles seen
    QStringList m_messages;
};
