// The server's network side: listens for clients, hands their job messages to the jobs, and assembles
// each connection's replies from the jobs' snapshots.
#pragma once

#include "connection.h"
#include "jobhub.h"
#include "payloadcache.h"
#include "serveroptions.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QThreadPool>
#include <QTimer>

class QTcpServer;

namespace ombrix::server {

class IntegrationServer : public QObject
{
    Q_OBJECT
public:
    explicit IntegrationServer(const ServerOptions &options, QObject *parent = nullptr);
    ~IntegrationServer() override;

    // Starts listening on the configured address and port; the error text when that fails.
    std::optional<QString> listen();
    // "ADDRESS:PORT" actually listened on (the port chosen when 0 was asked for).
    QString listeningOn() const;

    // Closes every connection, stops listening, lets the jobs finish the frames in progress and emits
    // finished(). Called at most once; later calls do nothing.
    void shutdown();
    // The same, from inside a connection's handling: done once the event loop is back.
    void requestShutdown();

    // For connections: one job message, checked and carried out on the kind's worker thread in the order
    // given; Connection::jobMessageHandled gets its errors. False when it is not taken (shutting down).
    bool submitJobMessage(const Connection &sender, jobs::JobKind kind, const Json &message);
    // For connections: a long line parsed on a worker thread; Connection::takeParsed gets the result.
    void parseOffThread(std::uint64_t connectionId, std::string line);
    // A state reply for a connection, or nothing when `mayWait` and the newest result the connection
    // should get is still being encoded (PayloadCache::encodedChanged pumps the connections again).
    std::optional<std::string> assembleReply(ConnectionMemory &memory, bool arraysAllowed, bool mayWait);

    jobs::JobHub &hub() { return m_hub; }

signals:
    void finished();

private:
    void acceptConnections();
    // Pauses accepting while few descriptors are free, and resumes it once enough are free again.
    void guardDescriptors();
    Connection *connectionById(std::uint64_t id) const;

    ServerOptions m_options;
    double m_startedTimestamp;
    jobs::JobHub m_hub;
    PayloadCache m_payloads;
    QTcpServer *m_listener;
    std::vector<Connection *> m_connections;
    std::uint64_t m_nextConnectionId = 1;
    bool m_shuttingDown = false;
    bool m_acceptPaused = false;
    QTimer m_descriptorCheck;
    // Job messages per kind, one at a time in arrival order; long lines on any of two threads.
    std::array<std::unique_ptr<QThreadPool>, 2> m_jobWorkers;
    QThreadPool m_parsers;
};

} // namespace ombrix::server
