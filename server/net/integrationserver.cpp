#include "integrationserver.h"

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

} // namespace

IntegrationServer::IntegrationServer(const ServerOptions &options, QObject *parent)
    : QObject(parent), m_options(options), m_startedTimestamp(epochSeconds()), m_hub(options.config),
      m_listener(new QTcpServer(this))
{
    connect(m_listener, &QTcpServer::newConnection, this, &IntegrationServer::acceptConnections);
    connect(&m_payloads, &PayloadCache::encodedChanged, this, [this] {
        // Copy: a pump may close its connection, which removes it from the list.
        const std::vector<Connection *> connections = m_connections;
        for (Connection *connection : connections)
            connection->pump();
    });
}

IntegrationServer::~IntegrationServer()
{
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
        auto *connection = new Connection(socket, *this, m_options.limits, m_hub.lastEventSeq());
        m_connections.push_back(connection);
        connect(connection, &Connection::closed, this, [this](Connection *closed) {
            m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), closed), m_connections.end());
        });
        connection->pump();
    }
}

std::vector<std::string> IntegrationServer::handleJobMessage(jobs::JobKind kind, const Json &message)
{
    if (m_shuttingDown)
        return {};
    try {
        return m_hub.handle(kind, message);
    } catch (const std::exception &error) {
        // A message the jobs could not take must not take the server down with it.
        return {std::string("the ") + jobs::jobKindName(kind) + " request failed: " + error.what()};
    }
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
        waitForEncoding = waitForEncoding || (wantsNewest && mayWait && input.encoded != newest);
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
    m_hub.shutdown();
    emit finished();
}

} // namespace ombrix::server
