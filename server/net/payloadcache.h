// Encodes the payloads of the newest result of each job kind on a worker thread, so the network thread
// never waits for compression.
#pragma once

#include "jobhub.h"

#include <array>
#include <memory>

#include <QObject>
#include <QThreadPool>

namespace ombrix::server {

class PayloadCache : public QObject
{
    Q_OBJECT
public:
    explicit PayloadCache(QObject *parent = nullptr);
    ~PayloadCache() override; // waits for an encoding in progress

    // Asks for `result` to be encoded (nothing when it is encoded or being encoded already). One encoding
    // per kind runs at a time; when a newer result is asked for meanwhile, it is encoded next and any
    // result in between is skipped.
    void want(jobs::JobKind kind, const std::shared_ptr<const jobs::ResultArrays> &result);
    // The newest result of the kind whose payloads are ready; null before the first.
    std::shared_ptr<const jobs::ResultArrays> encoded(jobs::JobKind kind) const;

signals:
    // A result's payloads became ready.
    void encodedChanged();

private:
    struct Slot
    {
        std::shared_ptr<const jobs::ResultArrays> encoded, inProgress, next;
    };
    void start(jobs::JobKind kind, std::shared_ptr<const jobs::ResultArrays> result);
    void finished(jobs::JobKind kind);

    std::array<Slot, 2> m_slots;
    QThreadPool m_pool;
};

} // namespace ombrix::server
