/*
 * Picks the texts that describe a build, falling back to fixed words when the build information is
 * absent or the wanted field is empty.
 */
#include "version.h"

namespace zeruva {

Version::Version(std::optional<Frozen> frozen) : m_frozen(std::move(frozen)) {}

QString Version::hash() const
{
    if (m_frozen && !m_frozen->hg_hash.isEmpty())
        return m_frozen->hg_hash;
    return QStringLiteral("unknown");
}

QString Version::string() const
{
    if (m_frozen && !m_frozen->version.isEmpty())
        return m_frozen->version;
    return QStringLiteral("development build");
}

} // namespace zeruva
