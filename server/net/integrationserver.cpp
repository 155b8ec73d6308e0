#include "integrationserver.h"

#include "descriptors.h"
#include "request.h"

#include <algorithm>

#include <QDateTime>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace ombrix::server {

namespace {

double epochSeconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

constexpr std::array<jobs::JobKind, 2> kKinds{jobs::JobKind::Waxs, jobs::JobKind::Saxs};
// Accepting pauses while fewer descriptors than this are free (the jobs need some for frames and outputs),
// and goes on once kResumeAt are free again; the free ones are counted this often, and after every new
// connection.
constexpr std::size_t kPauseBelow = 8, kResumeAt = 12;
constexpr int kDescriptorCheckMs = 100;

} // namespace

IntegrationServer::IntegrationServer(const ServerOptions &options, QObject *parent)
    : QObject(parent), m_options(options), m_startedTimestamp(epochSeconds()), m_hub(options.config),
      m_listener(new QTcpServer(this))
{
    connect(m_listener, &QTcpServer::newConnection, this, &IntegrationServer::acceptConnections);
    connect(m_listener, &QTcpServer::acceptError, this, &IntegrationServer::guardDescriptors);
    m_descriptorCheck.setInterval(kDescriptorCheckMs);
    connect(&m_descriptorCheck, &QTimer::timeout, this, &IntegrationServer::guardDescriptors);
    m_descriptorCheck.start();
    for (auto &worker : m_jobWorkers) {
        worker = std::make_unique<QThreadPool>();
        worker->setMaxThreadCount(1);
        worker->setExpiryTimeout(-1);
    }
    m_parsers.setMaxThreadCount(2);
    connect(&m_payloads, &PayloadCache::encodedChanged, this, [this] {
        // Copy: a pump may close its connection, which removes it from the list.
        const std::vector<Connection *> connections = m_connections;
        for (Connection *connection : connections)
            connection->pump();
    });
}

IntegrationServer::~IntegrationServer()
{
    for (auto &worker : m_jobWorkers) {
        worker->clear();
        worker->waitForDone();
    }
    m_parsers.clear();
    m_parsers.waitForDone();
    m_hub.shutdown();
}

std::optional<QString> IntegrationServer::listen()
{
    const QHostAddress address(QString::fromStdString(m_options.config.listenAddress));
    if (!m_listener->listen(address, quint16(m_options.config.port)))
        return QStringLiteral("cannot listen on %1:%2: %3")
            .arg(QString::fromStdString(m_options.config.listenAddress))
            .arg(m_options.config.port)
            .arg(m_listener->errorString());
    return std::nullopt;
}

QString IntegrationServer::listeningOn() const
{
    const QHostAddress address = m_listener->serverAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return host + QLatin1Char(':') + QString::number(m_listener->serverPort());
}

void IntegrationServer::acceptConnections()
{
    while (QTcpSocket *socket = m_listener->nextPendingConnection()) {
        if (m_shuttingDown) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (m_connections.size() >= m_options.maxConnections) {
            // Refused at once, so that the descriptor is free again and the backlog does not grow.
            qWarning("refusing a connection: %zu clients are connected already", m_connections.size());
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *connection = new Connection(socket, *this, m_options.limits, m_nextConnectionId++, m_hub.lastEventSeq());
        m_connections.push_back(connection);
        connect(connection, &Connection::closed, this, [this](Connection *closed) {
            m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), closed), m_connections.end());
        });
        connection->pump();
    }
    guardDescriptors();
}

void IntegrationServer::guardDescriptors()
{
    const std::size_t free = freeDescriptors();
    if (free < kPauseBelow || (m_acceptPaused && free < kResumeAt)) {
        if (!m_acceptPaused)
            qWarning("accepting no new clients while only %zu descriptors are free", free);
        m_acceptPaused = true;
        // Again each time: taking a pending connection makes the listener accept again.
        m_listener->pauseAccepting();
    } else if (m_acceptPaused && !m_shuttingDown) {
        m_acceptPaused = false;
        m_listener->resumeAccepting();
    }
}

Connection *IntegrationServer::connectionById(std::uint64_t id) const
{
    for (Connection *connection : m_connections)
        if (connection->id() == id)
            return connection;
    return nullptr;
}

bool IntegrationServer::submitJobMessage(const Connection &sender, jobs::JobKind kind, const Json &message)
{
    if (m_shuttingDown)
        return false;
    const jobs::JobHub::Sender who{sender.id(), "the client at " + sender.peerName()};
    m_jobWorkers[std::size_t(kind)]->start([this, kind, who, message] {
        std::vector<std::string> errors;
        try {
            errors = m_hub.handle(kind, message, who);
        } catch (const std::bad_alloc &) {
            errors = {std::string("the ") + jobs::jobKindName(kind) + " request needs more memory than the server has"};
        } catch (const std::exception &error) {
            // A message the jobs could not take must not take the server down with it.
            errors = {std::string("the ") + jobs::jobKindName(kind) + " request failed: " + error.what()};
        }
        QMetaObject::invokeMethod(
            this,
            [this, id = who.id, errors = std::move(errors)]() mutable {
                if (Connection *connection = connectionById(id))
                    connection->jobMessageHandled(std::move(errors));
            },
            Qt::QueuedConnection);
    });
    return true;
}

void IntegrationServer::parseOffThread(std::uint64_t connectionId, std::string line)
{
    m_parsers.start([this, connectionId, line = std::move(line)] {
        std::optional<Request> request;
        try {
            request = parseRequest(line);
        } catch (const std::bad_alloc &) {
            // A line too large to parse in the memory left is skipped like a malformed one.
        }
        QMetaObject::invokeMethod(
            this,
            [this, connectionId, request = std::move(request)]() mutable {
                if (Connection *connection = connectionById(connectionId))
                    connection->takeParsed(std::move(request));
            },
            Qt::QueuedConnection);
    });
}

std::optional<std::string> IntegrationServer::assembleReply(ConnectionMemory &memory, bool arraysAllowed, bool mayWait)
{
    std::array<KindInput, 2> kinds;
    bool waitForEncoding = false;
    for (const jobs::JobKind kind : kKinds) {
        KindInput &input = kinds[std::size_t(kind)];
        input.snapshot = m_hub.snapshot(kind);
        const auto &newest = input.snapshot.result;
        const bool wantsNewest = arraysAllowed && newest && !input.snapshot.superSpeed &&
                                 newest->timestamp > memory.sentTimestamp[std::size_t(kind)];
        if (wantsNewest)
            m_payloads.want(kind, newest);
        input.encoded = m_payloads.encoded(kind);
        // Wait only when this client would get nothing new otherwise: while frames come faster than they are
        // encoded, the newest is never ready, and a reply that waited for it would always be late.
        const bool somethingNewReady =
            input.encoded && input.encoded->timestamp > memory.sentTimestamp[std::size_t(kind)];
        waitForEncoding = waitForEncoding || (wantsNewest && mayWait && input.encoded != newest && !somethingNewReady);
    }
    if (waitForEncoding)
        return std::nullopt;
    return buildReply(m_startedTimestamp, kinds, m_hub.eventsAfter(memory.lastEventSeq), arraysAllowed, memory);
}

void IntegrationServer::requestShutdown()
{
    QTimer::singleShot(0, this, &IntegrationServer::shutdown);
}

void IntegrationServer::shutdown()
{
    if (m_shuttingDown)
        return;
    m_shuttingDown = true;
    m_listener->close();
    const std::vector<Connection *> connections = m_connections;
    for (Connection *connection : connections)
        connection->close();
    // Messages not checked yet are dropped; one being checked ends first, so that no job starts after
    // the jobs were stopped.
    for (auto &worker : m_jobWorkers) {
        worker->clear();
        worker->waitForDone();
    }
    m_hub.shutdown();
    emit finished();
}

} // namespace ombrix::server
