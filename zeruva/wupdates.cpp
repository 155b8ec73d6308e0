/*
 * Downloads a text page asynchronously, picks the highest version it lists and compares that with
 * the running one. Both kinds of check pass through startCheck, which keeps at most one request in
 * m_reply; its finished signal leads to onFinished, which parses, compares and reports through the
 * notice signal. The timer and the size limit do not report themselves: they set a flag and abort,
 * and onFinished turns the flag into a message. Settings have to be loaded before a check for the
 * stored address and the last announced version to count, and saved afterwards to keep a new
 * announcement.
 */
#include "wupdates.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace zeruva {

namespace {

const QString kTitle = QStringLiteral("Ombrix updates");
const QString kUrlKey = QStringLiteral("WUpdates/url");
const QString kAnnouncedKey = QStringLiteral("WUpdates/announced");
const QString kDefaultMarker = QStringLiteral(".. Ombrix Versions");
// A version list is a few kilobytes; anything far larger is not one, and is not worth downloading.
constexpr qint64 kMaxPageBytes = qint64(1) << 20;

} // namespace

std::optional<VersionNumber> parseVersionNumber(const QString &text)
{
    // At most nine digits per part keeps each value below 2^32, so toUInt() cannot overflow.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,9})\\.(\\d{1,9})\\.(\\d{1,9})\\.(\\d{1,9})$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    VersionNumber number{};
    for (int i = 0; i < 4; ++i)
        number[std::size_t(i)] = match.captured(i + 1).toUInt();
    return number;
}

QString versionText(const VersionNumber &number)
{
    return QStringLiteral("%1.%2.%3.%4").arg(number[0]).arg(number[1]).arg(number[2]).arg(number[3]);
}

// The lookahead has two branches because the regex backtracks: in 2024.1.2.34.5 the part 34 is
// refused for the .5 after it, and shortening it to 3 is refused for the 4 that follows.
std::optional<VersionNumber> newestListedVersion(const QString &page, const QString &marker)
{
    // A version starts the line and is not part of a longer dotted number.
    static const QRegularExpression entry(
        QStringLiteral("^\\s*(\\d{1,9}\\.\\d{1,9}\\.\\d{1,9}\\.\\d{1,9})(?!\\d|\\.\\d)"));
    const QStringList lines = page.split(QRegularExpression(QStringLiteral("\\r\\n|\\n|\\r")));
    qsizetype line = 0;
    while (line < lines.size() && lines.at(line).trimmed() != marker)
        ++line;
    std::optional<VersionNumber> newest;
    // The first ++line steps past the marker. Without a marker, line already equals the size, so
    // the loop never runs and the result stays empty.
    for (++line; line < lines.size(); ++line) {
        const QRegularExpressionMatch match = entry.match(lines.at(line));
        if (!match.hasMatch())
            continue;
        const std::optional<VersionNumber> number = parseVersionNumber(match.captured(1));
        // Arrays compare from the left as numbers, so 2024.10.1.1 beats 2024.9.30.5, and the order
        // of entries on the page does not matter.
        if (number && (!newest || *number > *newest))
            newest = number;
    }
    return newest;
}

WUpdates::WUpdates(QWidget *window, const Version &version)
    : QObject(window), m_current(version.string()), m_marker(kDefaultMarker),
      m_network(new QNetworkAccessManager(this)), m_timer(new QTimer(this))
{
    if (const std::optional<Frozen> &frozen = version.frozen()) {
        m_defaultUrl = frozen->url;
        if (!frozen->token.isEmpty())
            m_marker = frozen->token;
        // The notice is the build's own text; message boxes show plain text, so its link becomes its address.
        m_notice = QTextDocumentFragment::fromHtml(frozen->text).toPlainText();
    }
    // Until loadSettings() runs, checks use the build's own page.
    m_url = m_defaultUrl;
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (m_reply) {
            // The flag is set before abort(), because abort() makes the reply emit finished and
            // onFinished may run before the call returns.
            m_timedOut = true;
            m_reply->abort();
        }
    });
}

WUpdates::~WUpdates() = default;

void WUpdates::loadSettings()
{
    const QSettings store;
    m_url = store.value(kUrlKey, m_defaultUrl).toString().trimmed();
    m_announced = store.value(kAnnouncedKey).toString();
}

void WUpdates::saveSettings() const
{
    QSettings store;
    // The address is the user's to set: storing the build's own would keep it after an update brings
    // another (or turn checking off for good, when this build has none).
    store.setValue(kAnnouncedKey, m_announced);
}

void WUpdates::checkNewVersion()
{
    if (!m_url.isEmpty())
        startCheck(false);
}

void WUpdates::checkNewVersionByUser()
{
    if (m_url.isEmpty()) {
        report(true, QStringLiteral("No update source is configured, so Ombrix cannot look for a new version."));
        return;
    }
    startCheck(true);
}

void WUpdates::startCheck(bool byUser)
{
    // A check already under way answers the user instead of starting a second one.
    if (m_reply) {
        // This can only turn from false to true: a user joining an automatic check gets its
        // failures reported, and an automatic call cannot silence a check the user asked for.
        m_byUser = m_byUser || byUser;
        return;
    }
    const QUrl url(m_url, QUrl::StrictMode);
    // An address without a scheme, such as versions.txt, counts as relative and is refused here,
    // before any request or state change.
    if (!url.isValid() || url.isRelative()) {
        if (byUser)
            report(true, QStringLiteral("The address of the Ombrix version page is not valid: %1").arg(m_url));
        return;
    }
    // These three describe the check about to start; a flag left from an earlier one would make
    // onFinished report the wrong cause.
    m_byUser = byUser;
    m_timedOut = false;
    m_tooLarge = false;
    QNetworkRequest request(url);
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        // Counting received bytes works even when the server announces no length. Exactly 1048576
        // bytes still pass; m_reply is tested because onFinished clears it.
        if (received > kMaxPageBytes && m_reply) {
            m_tooLarge = true;
            m_reply->abort();
        }
    });
    connect(m_reply, &QNetworkReply::finished, this, &WUpdates::onFinished);
    // The timer covers the whole transfer, not just the wait for the first byte, so a page that
    // trickles in slowly is also cut off.
    m_timer->start(m_timeout);
}

void WUpdates::onFinished()
{
    // A timer left running could abort the next check, since its handler acts on whatever m_reply
    // holds then.
    m_timer->stop();
    QNetworkReply *reply = m_reply;
    // Cleared before anything is reported, so isChecking() is already false and a slot connected
    // to notice can start a new check.
    m_reply.clear();
    if (!reply)
        return;
    // Deletion has to wait for the event loop: this runs inside the reply's own signal, and its
    // error and data are still read below.
    reply->deleteLater();
    const bool byUser = m_byUser;
    const auto fail = [this, byUser](const QString &text) {
        if (byUser)
            report(true, text);
    };
    // Both flags are tested before error(), because an aborted reply also carries an error and
    // would otherwise be reported as a general read failure.
    if (m_timedOut) {
        fail(QStringLiteral("The Ombrix version page %1 did not answer within %2 seconds.")
                 .arg(m_url)
                 .arg(double(m_timeout.count()) / 1000.0));
        return;
    }
    if (m_tooLarge) {
        fail(QStringLiteral("The page %1 is too large to be the Ombrix version page.").arg(m_url));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(QStringLiteral("Could not read the Ombrix version page %1: %2").arg(m_url, reply->errorString()));
        return;
    }
    const std::optional<VersionNumber> newest = newestListedVersion(QString::fromUtf8(reply->readAll()), m_marker);
    if (!newest) {
        fail(QStringLiteral("The page %1 does not list any Ombrix version.").arg(m_url));
        return;
    }
    const QString newestText = versionText(*newest);
    const std::optional<VersionNumber> current = parseVersionNumber(m_current);
    // A build without a number, such as "development build", ends here, so its automatic checks
    // stay silent and record no announcement.
    if (!current) {
        if (byUser)
            report(false, QStringLiteral("This Ombrix (%1) has no version number to compare; the newest version is %2.")
                              .arg(m_current, newestText));
        return;
    }
    if (*newest <= *current) {
        if (byUser) {
            report(false, *newest == *current
                              ? QStringLiteral("This Ombrix version %1 is the newest.").arg(m_current)
                              : QStringLiteral("This Ombrix version %1 is newer than the newest published one, %2.")
                                    .arg(m_current, newestText));
        }
        return;
    }
    // The automatic check tells of each new version once; the user's own check always answers.
    const std::optional<VersionNumber> announced = parseVersionNumber(m_announced);
    // An empty or unreadable stored value counts as nothing announced. With 2024.5.1.2 stored,
    // that version and older ones stay quiet, while 2024.5.1.3 is told.
    if (!byUser && announced && *announced >= *newest)
        return;
    // A user's check records the version too, so a later automatic check does not repeat it. The
    // value lives in memory until saveSettings() writes it.
    m_announced = newestText;
    const QString notice =
        m_notice.isEmpty() ? QStringLiteral("A new Ombrix version is available at %1").arg(m_url) : m_notice;
    // Passing all three strings to one arg() call fills the places in a single pass, so a %20 in
    // the notice's address is not taken for a placeholder.
    report(false, QStringLiteral("%1\n\nNewest version: %2\nThis version: %3").arg(notice, newestText, m_current));
}

void WUpdates::report(bool failure, const QString &text)
{
    emit notice(failure, kTitle, text);
}

} // namespace zeruva
