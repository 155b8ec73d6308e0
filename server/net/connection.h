// One client link of the server: input framing with a line bound, requests handed to the server, and
// replies written without ever waiting for the client.
#pragma once

#include "reply.h"
#include "wire.h"

#include <QObject>
#include <QTimer>

class QTcpSocket;

namespace ombrix::server {

class IntegrationServer;

class Connection : public QObject
{
    Q_OBJECT
public:
    // Limits of one connection: the longest line read (a longer one closes the link), and the unsent
    // output above which the client gets no arrays and below which input is read again.
    struct Limits
    {
        std::size_t maxLineBytes;
        std::size_t arraysBelow; // unsent bytes under which a reply may carry arrays
        std::size_t readBelow;   // unsent bytes under which further requests are read
    };

    // Takes over `socket`. The connection deletes itself when the link closes.
    Connection(QTcpSocket *socket, IntegrationServer &server, const Limits &limits, std::uint64_t lastEventSeq);
    ~Connection() override;

    // Answers what is owed and reads further requests, as far as output bounds and encoding allow.
    void pump();
    // Drops the link now.
    void close();

signals:
    void closed(ombrix::server::Connection *connection);

private:
    bool readMore();
    void handleLine(const std::string &line);

    QTcpSocket *m_socket;
    IntegrationServer &m_server;
    Limits m_limits;
    wire::LineSplitter m_splitter;
    std::string m_line;
    std::size_t m_unfinishedLine = 0; // bytes received since the last line feed
    ConnectionMemory m_memory;
    int m_owedReplies = 0;
    // A reply waits this long for the newest result's payloads, then goes out with what is encoded.
    QTimer m_encodeWait;
    bool m_waitedEnough = false;
    bool m_pumping = false;
    bool m_closed = false;
};

} // namespace ombrix::server
