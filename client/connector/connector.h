// The link to the integration server: one TCP socket, the connect-retry and state-poll timers, the line
// framing both ways and the dispatch of each response to signals.
#pragma once

#include "result.h"
#include "wire.h"

#include <functional>

#include <QMetaType>
#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

namespace ombrix {

class Connector : public QObject
{
    Q_OBJECT
public:
    // Seconds since the Unix epoch; the running-time text counts from the server's start to this.
    using Clock = std::function<double()>;

    // An empty clock means the system clock.
    explicit Connector(QObject *parent = nullptr, Clock clock = {});
    ~Connector() override;

    // The running-time text for a server started at `startedTimestamp` (seconds since the epoch).
    QString parseServerTimestamp(double startedTimestamp) const;
    // Numbers the messages from 1 ("1. first") and joins them with line feeds.
    static QString joinServerMessages(const Json &messages);

    static Json stateRequest();
    static Json killRequest();

    const QString &beamline() const { return m_beamline; }
    bool isLocalServer() const { return m_localServer; }

public slots:
    // Connects to host:port now and keeps reconnecting there every second while the link is down.
    void tryServer(const QString &host, int port);
    // Closes the link and stops both timers: nothing is tried until the next tryServer().
    void disconnectFromServer();
    void killServer();
    void setBeamline(const QString &tag);
    // Prepares the parameter set (file contents, mask, azimuth) and sends it as a job of `jobKind`.
    void runSaxsWaxs(ombrix::Json params, const QString &jobKind);

signals:
    // {"serverRunning": running-time text}, or an empty text while the link is down.
    void serverStateSignal(const ombrix::Json &state);
    void errorsSignal(const QString &text);
    void warningsSignal(const QString &text);
    void waxsStateSignal(const ombrix::Json &state);
    void saxsStateSignal(const ombrix::Json &state);
    void waxsPlotSignal(const ombrix::Result &result);
    void saxsPlotSignal(const ombrix::Result &result);

private:
    void connectToServer(const QString &host, int port);
    void tryToConnect();
    void sendFirstRequest();
    void sendStateRequest();
    void readResponse();
    void handleLine(const std::string &line);
    void serverHasStopped();
    void send(const Json &message);

    void parseResponse(const Json &response);
    void parseServerInfo(double startedTimestamp);
    void parseWaxsResponse(const Json &state);
    void parseSaxsResponse(const Json &state);
    // A job state of either kind: the result is decoded and plotted only when its time stamp is newer.
    void parseJobResponse(const Json &state, const char *jobKind, double &lastTimestamp,
                          void (Connector::*plotSignal)(const Result &), void (Connector::*stateSignal)(const Json &));
    bool parseErrorsResponse(const Json &errors);
    void parseWarningsResponse(const Json &warnings);

    wire::LineSplitter m_buffer;
    double m_saxsTimestamp = 0;
    double m_waxsTimestamp = 0;
    bool m_localServer = false;
    QString m_beamline;
    QString m_host;
    int m_port;
    Clock m_clock;
    QTimer *m_socketTimer;
    QTcpSocket *m_socket;
    QTimer *m_connectTimer;
};

} // namespace ombrix

Q_DECLARE_METATYPE(ombrix::Json)
Q_DECLARE_METATYPE(ombrix::Result)
