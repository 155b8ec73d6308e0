/*
 * Runs the real server as a child process and talks to it over a plain TCP socket. Starting the
 * process yields the port, read from the server's own announcement, and a client then connects to
 * that port. Incoming bytes collect in one buffer, from which replies are cut line by line, and
 * each line must pass the shape check before it is parsed for the test. The waits block and are
 * bounded by timeouts.
 */
#include "serverprocess.h"

#include <cmath>

#include <QElapsedTimer>
#include <QRegularExpression>

namespace servertest {

ServerProcess::ServerProcess(QStringList arguments)
{
    // Port 0 conventionally lets the system pick a free port; the one in use is learnt from the
    // announcement.
    if (!arguments.contains(QStringLiteral("--port")))
        arguments << QStringLiteral("--port") << QStringLiteral("0");
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral(OMBRIX_SERVER_PATH), arguments);
    if (!m_process.waitForStarted(10000))
        return;
    QElapsedTimer timer;
    timer.start();
    const QRegularExpression listening(QStringLiteral("^listening on (.+):(\\d+)\\n$"));
    while (timer.elapsed() < 15000 && m_process.state() == QProcess::Running) {
        // Lines already buffered are taken first, because waitForReadyRead waits for new data
        // only.
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(500))
            continue;
        const auto match = listening.match(QString::fromUtf8(m_process.readLine()));
        if (match.hasMatch()) {
            m_port = quint16(match.captured(2).toUInt());
            return;
        }
    }
}

ServerProcess::~ServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

int ServerProcess::waitForExit(int timeoutMs)
{
    // The state is tested first because waitForFinished returns false for a process that has
    // already ended. A timeout and a crash both give -1.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs))
        return -1;
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

RawClient::RawClient(quint16 port, qint64 readLimitBytes)
{
    if (readLimitBytes > 0) {
        m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, readLimitBytes);
        m_socket.setReadBufferSize(readLimitBytes);
    }
    m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    m_socket.waitForConnected(5000);
}

void RawClient::readFreely()
{
    // Zero means no limit to Qt's buffer.
    m_socket.setReadBufferSize(0);
}

void RawClient::send(const QByteArray &bytes)
{
    m_socket.write(bytes);
    while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(5000)) {
    }
}

std::optional<Json> RawClient::reply(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // The buffer is searched before the socket is read, since one read may bring several
        // replies; what follows the line feed stays for the next call.
        const auto lf = m_buffer.indexOf('\n');
        if (lf >= 0) {
            const QByteArray line = m_buffer.left(lf + 1);
            m_buffer.remove(0, lf + 1);
            m_repliedBytes += lf + 1;
            const QString problem = shapeProblem(line);
            if (!problem.isEmpty())
                qFatal("reply not in the client's shape (%s): %s", qPrintable(problem), line.left(300).constData());
            return Json::parse(line.constData(), line.constData() + line.size());
        }
        // The timeout covers the whole reply, not each piece: after 3000 of 8000 ms, 5000 remain.
        // A partial line is kept when time runs out.
        const auto left = timeoutMs - timer.elapsed();
        if (left <= 0 || m_socket.state() != QAbstractSocket::ConnectedState || !m_socket.waitForReadyRead(int(left)))
            return std::nullopt;
        m_buffer += m_socket.readAll();
    }
}

Json RawClient::state()
{
    send(QByteArrayLiteral("{\"state\": 1}\r\n"));
    // No reply becomes an empty object, which callers can tell from a real one. A reply left
    // unread earlier would be returned here first.
    return reply().value_or(Json::object());
}

bool RawClient::closedByServer(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (m_socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < timeoutMs) {
        // Data that arrives while waiting is kept, so reply() can still return it after the
        // connection has closed.
        if (m_socket.waitForReadyRead(100))
            m_buffer += m_socket.readAll();
    }
    return m_socket.state() != QAbstractSocket::ConnectedState;
}

QString shapeProblem(const QByteArray &line)
{
    if (!line.endsWith('\n'))
        return QStringLiteral("no line feed");
    Json reply;
    try {
        // The strict parser: NaN or Infinity would fail here.
        reply = Json::parse(line.constData(), line.constData() + line.size());
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    if (!reply.is_object())
        return QStringLiteral("not an object");
    const auto server = reply.find("server");
    // The order matters: at() throws on a missing member, so presence is tested before type and
    // value.
    if (server == reply.end() || !server->is_object() || !server->contains("startedTimestamp") ||
        !server->at("startedTimestamp").is_number() || !std::isfinite(server->at("startedTimestamp").get<double>()))
        return QStringLiteral("no server start time");
    for (const char *kind : {"waxs", "saxs"}) {
        if (!reply.contains(kind) || !reply.at(kind).is_object() || !reply.at(kind).contains("timestamp"))
            return QStringLiteral("no job state ") + QLatin1String(kind);
    }
    // These members may be absent; only their type is checked.
    for (const char *messages : {"errors", "warnings"}) {
        if (reply.contains(messages) && !reply.at(messages).is_array())
            return QLatin1String(messages) + QStringLiteral(" not an array");
    }
    return {};
}

} // namespace servertest
