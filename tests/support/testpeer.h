// A scriptable stand-in for the integration server in tests: a real TCP server on 127.0.0.1.
//
// Usage:
//     ombrix::test::TestPeer peer;
//     QVERIFY(peer.listen());                  // a free port, or listen(port) for a given one
//     connector.tryServer("127.0.0.1", peer.port());
//     QTRY_COMPARE(peer.lines().size(), 1);    // raw bytes of each received line, "\r\n" included
//     peer.sendLine(R"({"server": {}})");      // or send() for bytes as they are
//     peer.closeConnection();                  // the server side hangs up
//     peer.stopListening(); ... peer.listen(port);   // go away and come back on the same port
//
// The peer serves one client at a time: a newly accepted connection becomes the current one (an older
// one stays open until either side closes it). Everything it received is kept per accepted connection.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

class QTcpServer;
class QTcpSocket;

namespace ombrix::test {

class TestPeer : public QObject
{
    Q_OBJECT
public:
    explicit TestPeer(QObject *parent = nullptr);
    ~TestPeer() override;

    // Starts listening on 127.0.0.1 (or `address`, e.g. QHostAddress::LocalHostIPv6); port 0 picks a
    // free one. False when the port is taken.
    bool listen(quint16 port = 0, const QHostAddress &address = QHostAddress::LocalHost);
    // Stops accepting connections; open connections stay as they are.
    void stopListening();
    bool isListening() const;
    // The port of the last successful listen(), also after stopListening().
    quint16 port() const { return m_port; }

    // Connections accepted so far, over the peer's whole life.
    int connectionCount() const { return int(m_received.size()); }
    // Whether the current (latest) connection is open.
    bool isConnected() const;

    // Complete lines received on connection `index` (0 for the first accepted), each with its line feed
    // and whatever came before it, byte for byte. Without an index: the latest connection.
    QList<QByteArray> lines(int index) const;
    QList<QByteArray> lines() const { return lines(connectionCount() - 1); }
    // Every byte received on connection `index`, including an unfinished last line.
    QByteArray bytes(int index) const;

    // Writes to the current connection; nothing happens when there is none.
    void send(const QByteArray &bytes);
    // The same with a line feed appended.
    void sendLine(const QByteArray &line);
    // Bytes written to the current connection that the client has not taken yet (0 without one).
    qint64 pendingBytes() const;
    // The server closes the current connection (the client sees the link drop).
    void closeConnection();

signals:
    void clientConnected();
    void lineReceived(const QByteArray &line);

private:
    void accept();

    QTcpServer *m_server;
    QPointer<QTcpSocket> m_current;
    QList<QByteArray> m_received; // raw bytes per accepted connection
    quint16 m_port = 0;
};

} // namespace ombrix::test
