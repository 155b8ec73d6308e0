/*
 * Runs one client link as a loop in pump(), which socket signals, the two timers and the server's
 * callbacks re-enter whenever something may have changed. Each pass first answers an owed reply,
 * then takes the next line, and reads the socket only once the splitter has no complete line left.
 * Job messages and long lines leave for worker threads, and their results return through the event
 * loop to takeParsed() or jobMessageHandled(), which pump again. The counters and flags are
 * therefore touched on the connection's own thread only.
 */
#include "connection.h"

#include "integrationserver.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace ombrix::server {

namespace {

// Qt reads at most this much ahead of the requests being handled: while the connection is paused for a
// slow reader, the rest stays in the kernel and the client's own writes slow down.
constexpr qint64 kReadChunk = qint64(1) << 20;
constexpr int kEncodeWaitMs = 500;
// Lines longer than this are parsed on a worker thread, so that no client stalls the others.
constexpr std::size_t kInlineParseBytes = std::size_t(64) << 10;

} // namespace

Connection::Connection(QTcpSocket *socket, IntegrationServer &server, const Limits &limits, std::uint64_t id,
                       std::uint64_t lastEventSeq)
    : QObject(&server), m_socket(socket), m_server(server), m_limits(limits), m_splitter(limits.maxLineBytes)
{
    m_memory.id = id;
    // Events up to this number count as delivered: with 40 here, the first event a reply can carry
    // is 41.
    m_memory.lastEventSeq = lastEventSeq;
    m_peerName =
        (m_socket->peerAddress().toString() + QLatin1Char(':') + QString::number(m_socket->peerPort())).toStdString();
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kReadChunk);
    m_encodeWait.setSingleShot(true);
    m_encodeWait.setInterval(kEncodeWaitMs);
    connect(&m_encodeWait, &QTimer::timeout, this, [this] {
        m_waitedEnough = true;
        pump();
    });
    m_idle.setSingleShot(true);
    // QTimer takes an int, so the timeout is capped at 2^30 ms, about 12 days; the default 60000
    // passes unchanged.
    m_idle.setInterval(int(std::min<long long>(limits.idleTimeout.count(), 1LL << 30)));
    connect(&m_idle, &QTimer::timeout, this, [this] {
        qWarning("closing a connection that sent no complete line for %lld ms",
                 static_cast<long long>(m_limits.idleTimeout.count()));
        close();
    });
    m_idle.start();
    connect(m_socket, &QTcpSocket::readyRead, this, &Connection::pump);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::pump);
    connect(m_socket, &QTcpSocket::disconnected, this, &Connection::close);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &Connection::close);
}

Connection::~Connection() = default;

void Connection::close()
{
    if (m_closed)
        return;
    // Set before abort(), which can emit disconnected and so call close() again.
    m_closed = true;
    m_encodeWait.stop();
    m_idle.stop();
    m_socket->abort();
    emit closed(this);
    // Deferred because close() can run inside readMore(), after which pump() still uses the
    // members.
    deleteLater();
}

void Connection::pump()
{
    if (m_pumping || m_closed)
        return;
    m_pumping = true;
    for (;;) {
        const auto unsent = std::size_t(m_socket->bytesToWrite());
        // No timer is needed to go on: bytesWritten pumps again as the output drains.
        if (unsent >= m_limits.readBelow) {
            // Held back by its own unread replies, not idle.
            m_idle.start();
            break;
        }
        if (m_owedReplies > 0) {
            const bool ownPending = m_jobMessagesInFlight > 0 && !m_waitedEnough;
            const bool arraysAllowed = unsent < m_limits.arraysBelow;
            std::optional<std::string> reply;
            if (!ownPending)
                reply = m_server.assembleReply(m_memory, arraysAllowed, !m_waitedEnough);
            if (!reply) {
                // A wait already running is not restarted, so repeated pumps cannot stretch it.
                // Once it ends, assembleReply() is told not to wait and does return a reply.
                if (!m_encodeWait.isActive())
                    m_encodeWait.start();
                break;
            }
            m_encodeWait.stop();
            m_waitedEnough = false;
            m_socket->write(reply->data(), qint64(reply->size()));
            --m_owedReplies;
            continue;
        }
        // Comes after the reply step, so a reply that waited long enough still goes out while job
        // messages are in flight.
        if (m_parsing || m_jobMessagesInFlight > 0)
            break;
        if (!m_splitter.nextLine(m_line)) {
            if (!readMore())
                break;
            continue;
        }
        handleLine(std::move(m_line));
        m_line.clear();
        if (m_closed)
            break;
    }
    m_pumping = false;
}

bool Connection::readMore()
{
    const QByteArray chunk = m_socket->read(kReadChunk);
    if (chunk.isEmpty())
        return false;
    const auto lastLf = chunk.lastIndexOf('\n');
    // Counts only the open line: "abc\ndefg" leaves 8 - 3 - 1 = 4, and a following chunk of 5
    // bytes without a line feed makes it 9.
    m_unfinishedLine =
        lastLf < 0 ? m_unfinishedLine + std::size_t(chunk.size()) : std::size_t(chunk.size() - lastLf - 1);
    if (m_unfinishedLine > m_limits.maxLineBytes) {
        // A peer that never ends its line would hold memory for nothing: only this link goes.
        qWarning("closing a connection whose line exceeds %zu bytes", m_limits.maxLineBytes);
        close();
        return false;
    }
    m_splitter.append(std::string_view(chunk.constData(), std::size_t(chunk.size())));
    return true;
}

void Connection::handleLine(std::string line)
{
    // Restarted before parsing, so a malformed line counts as activity too, while bytes without a
    // line feed do not.
    m_idle.start();
    if (line.size() <= kInlineParseBytes) {
        if (const std::optional<Request> request = parseRequest(line))
            handleRequest(*request);
        return;
    }
    m_parsing = true;
    m_server.parseOffThread(id(), std::move(line));
}

void Connection::takeParsed(std::optional<Request> request)
{
    m_parsing = false;
    if (request)
        handleRequest(*request);
    pump();
}

void Connection::handleRequest(const Request &request)
{
    for (const auto &[kind, message] : request.jobs) {
        // Only accepted messages are counted, since a refused one gets no jobMessageHandled() and
        // would block further lines for good.
        if (m_server.submitJobMessage(*this, kind, message))
            ++m_jobMessagesInFlight;
    }
    if (request.state)
        ++m_owedReplies;
    if (request.kill)
        m_server.requestShutdown();
}

void Connection::jobMessageHandled(std::vector<std::string> errors)
{
    if (m_jobMessagesInFlight > 0)
        --m_jobMessagesInFlight;
    // Errors that arrive after their reply went out stay in the memory for the next one.
    for (std::string &error : errors)
        m_memory.addOwnError(std::move(error));
    pump();
}

} // namespace ombrix::server
