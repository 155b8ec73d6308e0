#include "connector.h"

#include "default.h"
#include "payload.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QTimer>

namespace ombrix {

namespace {

constexpr int kTimerPeriodMs = 1000;
// While a message box holds the handling of a line, the socket stops taking bytes at this size, so the
// server sees the backlog and drops what it no longer needs instead of this client storing every reply.
constexpr qint64 kReadBufferBytes = 1 << 20;

double systemClock()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Names that mean "this machine" to the server; anything else (other spellings, ::1 included) does not.
bool isLoopbackName(const QString &host)
{
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") ||
           host == QLatin1String("localhost6") || host == QLatin1String("localhost.localdomain");
}

} // namespace

Connector::Connector(QObject *parent, Clock clock)
    : QObject(parent), m_beamline(QStringLiteral("Marvek")), m_host(QString::fromLatin1(DEFAULT_HOST)),
      m_port(DEFAULT_PORT), m_clock(clock ? std::move(clock) : Clock(systemClock)), m_socketTimer(new QTimer(this)),
      m_socket(new QTcpSocket(this)), m_connectTimer(new QTimer(this))
{
    qRegisterMetaType<ombrix::Json>();
    qRegisterMetaType<ombrix::Result>();

    m_socket->setReadBufferSize(kReadBufferBytes);
    m_socketTimer->setInterval(kTimerPeriodMs);
    connect(m_socketTimer, &QTimer::timeout, this, &Connector::sendStateRequest);
    connect(m_socket, &QTcpSocket::connected, this, &Connector::sendFirstRequest);
    connect(m_socket, &QTcpSocket::readyRead, this, &Connector::readResponse);
    connect(m_socket, &QTcpSocket::disconnected, this, &Connector::serverHasStopped);
    connect(m_connectTimer, &QTimer::timeout, this, &Connector::tryToConnect);

    serverHasStopped();
    m_connectTimer->start(kTimerPeriodMs);
}

Connector::~Connector()
{
    // Nobody listens to the link's last notifications any more.
    m_socket->disconnect(this);
    m_socket->abort();
}

Json Connector::stateRequest()
{
    return Json{{"state", 1}};
}

Json Connector::killRequest()
{
    return Json{{"kill", 1}};
}

void Connector::tryServer(const QString &host, int port)
{
    if (isLoopbackName(host))
        m_localServer = true;
    m_connectTimer->start(kTimerPeriodMs);
    connectToServer(host, port);
}

void Connector::disconnectFromServer()
{
    m_connectTimer->stop();
    m_socketTimer->stop();
    m_socket->close();
}

void Connector::killServer()
{
    send(killRequest());
}

void Connector::setBeamline(const QString &tag)
{
    m_beamline = tag;
}

void Connector::runSaxsWaxs(Json params, const QString &jobKind)
{
    const std::string kind = jobKind.toStdString();
    payload::prepareRequest(params, kind, m_beamline.toStdString());
    Json request = Json::object();
    request[kind] = std::move(params);
    send(request);
}

void Connector::connectToServer(const QString &host, int port)
{
    m_host = host;
    m_port = port;
    // A connected socket reports the drop here, so the old link is shown as stopped before the new one.
    m_socket->abort();
    m_socket->connectToHost(host, quint16(port));
}

void Connector::tryToConnect()
{
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        connectToServer(m_host, m_port);
}

void Connector::sendFirstRequest()
{
    m_buffer.clear();
    send(Json{{"state", 1}, {"runLocally", m_localServer}});
    m_socketTimer->start(kTimerPeriodMs);
}

void Connector::sendStateRequest()
{
    send(stateRequest());
}

void Connector::serverHasStopped()
{
    // An unfinished line belongs to the link that is gone; joined to the next link's first bytes it
    // would only cost that link its first response.
    m_buffer.clear();
    emit serverStateSignal(Json{{"serverRunning", ""}});
    emit saxsStateSignal(Json::object());
    emit waxsStateSignal(Json::object());
    m_socketTimer->stop();
    m_socket->close();
}

void Connector::send(const Json &message)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    const std::string line = wire::encodeLine(message);
    m_socket->write(line.data(), qint64(line.size()));
}

void Connector::readResponse()
{
    // Bytes that arrive while a line is being handled (a server message box runs its own event loop)
    // raise no new notification, so everything waiting is taken before returning.
    std::string line;
    while (m_socket->bytesAvailable() > 0) {
        const QByteArray chunk = m_socket->readAll();
        m_buffer.append(std::string_view(chunk.constData(), std::size_t(chunk.size())));
        while (m_buffer.nextLine(line))
            handleLine(line);
    }
}

} // namespace ombrix
