#include "payloadcache.h"

#include <QMetaObject>

namespace ombrix::server {

PayloadCache::PayloadCache(QObject *parent) : QObject(parent)
{
    // Both kinds may encode at once; more threads would only compete with the integrations.
    m_pool.setMaxThreadCount(2);
}

PayloadCache::~PayloadCache()
{
    m_pool.waitForDone();
}

void PayloadCache::want(jobs::JobKind kind, const std::shared_ptr<const jobs::ResultArrays> &result)
{
    Slot &slot = m_slots[std::size_t(kind)];
    if (!result || result == slot.encoded || result == slot.inProgress)
        return;
    if (slot.encoded && result->timestamp <= slot.encoded->timestamp)
        return;
    if (slot.inProgress) {
        slot.next = result;
        return;
    }
    start(kind, result);
}

std::shared_ptr<const jobs::ResultArrays> PayloadCache::encoded(jobs::JobKind kind) const
{
    return m_slots[std::size_t(kind)].encoded;
}

void PayloadCache::start(jobs::JobKind kind, std::shared_ptr<const jobs::ResultArrays> result)
{
    m_slots[std::size_t(kind)].inProgress = result;
    m_pool.start([this, kind, result = std::move(result)] {
        // Encoding happens once per result inside ResultArrays; later callers get the stored text.
        result->data1dPayloads();
        result->imagePayload();
        // The cache outlives its tasks (its destructor waits for them); the queued call runs on the
        // network thread, and Qt drops it should the cache be gone by then.
        QMetaObject::invokeMethod(
            this, [this, kind] { finished(kind); }, Qt::QueuedConnection);
    });
}

void PayloadCache::finished(jobs::JobKind kind)
{
    Slot &slot = m_slots[std::size_t(kind)];
    slot.encoded = std::move(slot.inProgress);
    slot.inProgress.reset();
    if (slot.next) {
        auto next = std::move(slot.next);
        slot.next.reset();
        if (next->timestamp > slot.encoded->timestamp)
            start(kind, std::move(next));
    }
    emit encodedChanged();
}

} // namespace ombrix::server
