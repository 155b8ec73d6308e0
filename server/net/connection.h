// One client link of the server: input framing with a line bound, requests handed to the server, and
// replies written without ever waiting for the client.
#pragma once

#include "reply.h"
#include "request.h"
#include "wire.h"

#include <chrono>

#include <QObject>
#include <QTimer>

class QTcpSocket;

namespace ombrix::server {

class IntegrationServer;

class Connection : public QObject
{
    Q_OBJECT
public:
    // Limits of one connection: the longest line read (a longer one closes the link), the unsent output
    // above which the client gets no arrays and below which input is read again, and how long a link
    // may go without a complete line before it is dropped.
    struct Limits
    {
        std::size_t maxLineBytes;
        std::size_t arraysBelow; // unsent bytes under which a reply may carry arrays
        std::size_t readBelow;   // unsent bytes under which further requests are read
        std::chrono::milliseconds idleTimeout{60000};
    };

    // Takes over `socket`. The connection deletes itself when the link closes.
    Connection(QTcpSocket *socket, IntegrationServer &server, const Limits &limits, std::uint64_t id,
               std::uint64_t lastEventSeq);
    ~Connection() override;

    std::uint64_t id() const { return m_memory.id; }
    // "ADDRESS:PORT" of the client, for messages to others.
    const std::string &peerName() const { return m_peerName; }

    // Answers what is owed and reads further requests, as far as output bounds and encoding allow.
    void pump();
    // Drops the link now.
    void close();

    // A line that was parsed on a worker thread (nothing when it was not a request).
    void takeParsed(std::optional<Request> request);
    // One of this connection's job messages was handled: its errors.
    void jobMessageHandled(std::vector<std::string> errors);

signals:
    void closed(ombrix::server::Connection *connection);

private:
    bool readMore();
    void handleLine(std::string line);
    void handleRequest(const Request &request);

    QTcpSocket *m_socket;
    IntegrationServer &m_server;
    Limits m_limits;
    std::string m_peerName;
    wire::LineSplitter m_splitter;
    std::string m_line;
    std::size_t m_unfinishedLine = 0; // bytes received since the last line feed
    ConnectionMemory m_memory;
    int m_owedReplies = 0;
    // Requests are taken one line at a time: the next line waits while this one is parsed or its job
    // messages are checked, which bounds what one client can make the server hold.
    bool m_parsing = false;
    int m_jobMessagesInFlight = 0;
    // A reply waits this long for the newest result's payloads (or its own job messages' errors), then
    // goes out with what is ready.
    QTimer m_encodeWait;
    bool m_waitedEnough = false;
    // Closes a link that sent no complete line for the idle time.
    QTimer m_idle;
    bool m_pumping = false;
    bool m_closed = false;
};

} // namespace ombrix::server
