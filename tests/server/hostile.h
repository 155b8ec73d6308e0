// Shared pieces of the tests that attack the real server process: a configuration with small limits,
// job request lines, the errors and warnings of the replies, and the server's memory.
#pragma once

#include "jobfixture.h"
#include "processmemory.h"
#include "serverprocess.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

namespace hostile {

using jobtest::Json;
using ombrix::jobs::JobKind;
using servertest::RawClient;
using servertest::ServerProcess;

constexpr int kSlowMs = 8000;

inline std::string str(const QString &s)
{
    return s.toStdString();
}

// Writes a configuration with quick watcher timings (frames settle after `stableMs`) and `serverLines`
// for [server], and returns the arguments that start a server with it.
inline QStringList configArguments(const QTemporaryDir &dir, const std::string &serverLines = {}, int stableMs = 100)
{
    static int counter = 0;
    const std::string path = str(dir.filePath(QStringLiteral("hostile%1.conf").arg(++counter)));
    std::ofstream(path) << "[server]\nmaxLineMiB = 4\n"
                        << serverLines << "\n[watcher]\npollMs = 10\nstableMs = " << stableMs
                        << "\ngiveUpMs = 1000\nmulticolumnMs = 0\n";
    return {QStringLiteral("--config"), QString::fromStdString(path)};
}

inline QByteArray jobLine(JobKind kind, const Json &message)
{
    return QByteArray::fromStdString(ombrix::wire::encodeLine(Json{{ombrix::jobs::jobKindName(kind), message}}));
}

// The messages of a reply ("errors" or "warnings"), joined for failure texts.
inline std::vector<std::string> messages(const Json &reply, const char *member)
{
    std::vector<std::string> out;
    if (reply.contains(member))
        for (const Json &m : reply.at(member))
            out.push_back(m.get<std::string>());
    return out;
}

inline std::string joined(const std::vector<std::string> &texts)
{
    std::string out;
    for (const std::string &t : texts)
        out += t + " | ";
    return out;
}

// Sends state requests until a reply carries `member` messages; those messages (none in time: empty).
inline std::vector<std::string> awaitMessages(RawClient &client, const char *member, int timeoutMs = kSlowMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        const Json reply = client.state();
        if (reply.contains(member))
            return messages(reply, member);
        QTest::qWait(50);
    }
    return {};
}

// Sends state requests until `done` holds for a reply.
template <class Predicate> bool awaitState(RawClient &client, Predicate done, int timeoutMs = kSlowMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        const Json reply = client.state();
        if (!reply.empty() && done(reply))
            return true;
        QTest::qWait(30);
    }
    return false;
}

const QByteArray kState = QByteArrayLiteral("{\"state\": 1}\r\n");

// A new folder `name` inside the test's temporary folder.
inline std::string makeFolder(const QTemporaryDir &dir, const char *name)
{
    const std::string path = str(dir.filePath(QLatin1String(name)));
    std::filesystem::create_directories(path);
    return path;
}

// The errors of the reply to a job request sent with a state request.
inline std::vector<std::string> errorsOf(RawClient &client, JobKind kind, const Json &request)
{
    client.send(jobLine(kind, request) + kState);
    const auto reply = client.reply(kSlowMs);
    return reply ? messages(*reply, "errors") : std::vector<std::string>{"(no reply)"};
}

inline bool mentions(const std::vector<std::string> &texts, const std::string &part)
{
    return joined(texts).find(part) != std::string::npos;
}

// Whether a SIGTERM ends the server with status 0 within `ms`.
inline bool endsOnSigterm(ServerProcess &server, int ms = 2000)
{
    ::kill(pid_t(server.process().processId()), SIGTERM);
    return server.process().waitForFinished(ms) && server.process().exitStatus() == QProcess::NormalExit &&
           server.process().exitCode() == 0;
}

} // namespace hostile
