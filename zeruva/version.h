// The program's version: revision and version texts derived from the build information, when there is any.
#pragma once

#include <optional>

#include <QString>

namespace zeruva {

// Build information written by the build (see frozen.h); every field is plain text.
struct Frozen
{
    QString hg_hash; // source revision, 12 lower-case hex digits; empty when the build had no revision
    QString version; // year.month.day.build
    QString url;     // the plain-text page that lists released versions; empty when there is none
    QString token;   // marker line of that page
    QString text;    // notice shown when a newer version exists (rich text with a link)
};

class Version
{
public:
    // A build without information (a run from a bare source tree) gives the texts of a development build.
    explicit Version(std::optional<Frozen> frozen = std::nullopt);

    // The revision: the build's hash, or "unknown".
    QString hash() const;
    // The version number, or "development build".
    QString string() const;
    const std::optional<Frozen> &frozen() const { return m_frozen; }

private:
    std::optional<Frozen> m_frozen;
};

} // namespace zeruva
