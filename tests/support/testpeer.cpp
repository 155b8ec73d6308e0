/*
 * Accepts TCP connections and stores what each one sends in its own buffer, addressed by the order
 * of acceptance. Incoming data is appended to that buffer and each completed line is announced by
 * a signal, while lines() cuts the same buffer afresh on request. Writing and closing act on the
 * newest connection only.
 */
#include "testpeer.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace ombrix::test {

TestPeer::TestPeer(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &TestPeer::accept);
}

TestPeer::~TestPeer() = default;

bool TestPeer::listen(quint16 port, const QHostAddress &address)
{
    if (!m_server->listen(address, port))
        return false;
    // Read back from the server because port 0 lets the system choose, and kept because QTcpServer
    // reports 0 once it is closed.
    m_port = m_server->serverPort();
    return true;
}

void TestPeer::stopListening()
{
    m_server->close();
}

bool TestPeer::isListening() const
{
    return m_server->isListening();
}

bool TestPeer::isConnected() const
{
    // The pointer turns null by itself when a disconnected socket is deleted, so it is tested
    // before use.
    return m_current && m_current->state() == QAbstractSocket::ConnectedState;
}

QList<QByteArray> TestPeer::lines(int index) const
{
    QList<QByteArray> result;
    const QByteArray all = bytes(index);
    qsizetype start = 0;
    for (qsizetype end = all.indexOf('\n'); end >= 0; end = all.indexOf('\n', start)) {
        result.append(all.mid(start, end + 1 - start));
        start = end + 1;
    }
    return result;
}

QByteArray TestPeer::bytes(int index) const
{
    return index >= 0 && index < m_received.size() ? m_received.at(index) : QByteArray();
}

void TestPeer::send(const QByteArray &bytes)
{
    if (isConnected())
        m_current->write(bytes);
}

qint64 TestPeer::pendingBytes() const
{
    return isConnected() ? m_current->bytesToWrite() : 0;
}

void TestPeer::sendLine(const QByteArray &line)
{
    send(line + '\n');
}

void TestPeer::closeConnection()
{
    // Data still waiting is written before the connection closes.
    if (m_current)
        m_current->disconnectFromHost();
}

void TestPeer::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        const int index = int(m_received.size());
        m_received.append(QByteArray());
        m_current = socket;
        // Deletion is deferred because the socket is still emitting this signal.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Captures the index and not a reference, since a later connection may move the buffers in
        // the list.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, index] {
            QByteArray &store = m_received[index];
            // With "ab" stored and "c\nd\n" arriving, before is 2 and the line start is 0, so
            // "abc\n" and then "d\n" are announced. An empty buffer needs the separate case below:
            // a start position of -1 would make lastIndexOf search from the end of the new data.
            const qsizetype before = store.size();
            store.append(socket->readAll());
            // Announce each line that this read completed.
            qsizetype lineStart = before > 0 ? store.lastIndexOf('\n', before - 1) + 1 : 0;
            for (qsizetype end = store.indexOf('\n', before); end >= 0; end = store.indexOf('\n', lineStart)) {
                emit lineReceived(store.mid(lineStart, end + 1 - lineStart));
                lineStart = end + 1;
            }
        });
        emit clientConnected();
    }
}

} // namespace ombrix::test
