// SIGINT and SIGTERM turned into a Qt signal, so the server ends through its event loop like on a kill
// request.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace ombrix::server {

class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    // Installs the handlers; only one instance may exist.
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    void readSignal();
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace ombrix::server
