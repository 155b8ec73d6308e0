// The real ombrix-server started on a free loopback port for a test, and a raw line client for it.
#pragma once

#include "wire.h"

#include <optional>

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTcpSocket>

namespace servertest {

using ombrix::Json;

// Starts ombrix-server with `arguments` (a free port unless they name one) and waits for its
// "listening on" line.
class ServerProcess
{
public:
    explicit ServerProcess(QStringList arguments = {});
    ~ServerProcess(); // kills it if still running

    bool started() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QProcess &process() { return m_process; }
    // Waits for the process to end; its exit status, or -1 when it did not end normally in time.
    int waitForExit(int timeoutMs = 15000);

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// A client speaking raw bytes: what it receives is checked to be strict JSON lines of the shape the
// client's dispatch takes, so every test also checks the reply format.
class RawClient
{
public:
    // With `readLimitBytes`, the client takes at most that much from the kernel, which itself keeps little
    // for it, until readFreely(): a client that has stopped reading.
    explicit RawClient(quint16 port, qint64 readLimitBytes = 0);
    void readFreely();
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    void send(const QByteArray &bytes);
    // The next reply line, or nothing when none comes within the time or the link closed.
    std::optional<Json> reply(int timeoutMs = 5000);
    // Sends a state request and returns its reply (an empty object when none came).
    Json state();
    // Whether the server closes the link within the time.
    bool closedByServer(int timeoutMs = 5000);
    // Bytes of unfinished lines received so far.
    const QByteArray &pending() const { return m_buffer; }
    // Bytes of the replies handed out so far.
    qint64 repliedBytes() const { return m_repliedBytes; }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
    qint64 m_repliedBytes = 0;
};

// Why a reply line would not be taken whole by the client, or an empty text.
QString shapeProblem(const QByteArray &line);

} // namespace servertest
