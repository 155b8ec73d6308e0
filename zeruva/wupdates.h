// The update checker: reads the plain-text version page, finds the newest listed version and tells the
// user when it is newer than this build.
//
// The page lists versions after its marker line (".. Ombrix Versions" unless the build information names
// another): every later line whose first non-blank text is a version number year.month.day.build
// announces that version; all other lines (descriptions, headings, blank lines) are ignored.
#pragma once

#include "version.h"

#include <array>
#include <chrono>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QWidget;

namespace zeruva {

// year, month, day, build; compared number by number.
using VersionNumber = std::array<quint32, 4>;

std::optional<VersionNumber> parseVersionNumber(const QString &text);
QString versionText(const VersionNumber &number);
// The newest version that the page lists after its marker line; nothing when there is no marker line or
// no version after it.
std::optional<VersionNumber> newestListedVersion(const QString &page, const QString &marker);

class WUpdates : public QObject
{
    Q_OBJECT

public:
    // Settings group "WUpdates": "url" is the version page (the build's page when the key is absent; an
    // empty address turns checking off), set by the user and never written by the program; "announced" is
    // the last version an automatic check told of.
    WUpdates(QWidget *window, const Version &version);
    ~WUpdates() override;

    void loadSettings();
    void saveSettings() const;

    // The check at start: silent on failure, and tells of a newer version only once.
    void checkNewVersion();
    // "Check updates": always reports the outcome, failures included.
    void checkNewVersionByUser();

    bool isChecking() const { return !m_reply.isNull(); }
    QString pageUrl() const { return m_url; }
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

signals:
    // What a check has to tell the user; the program shows it in a message box over the window.
    void notice(bool failure, const QString &title, const QString &text);

private:
    void startCheck(bool byUser);
    void onFinished();
    void report(bool failure, const QString &text);

    QString m_current;
    QString m_marker;
    QString m_notice;
    QString m_defaultUrl;
    QString m_url;
    QString m_announced;
    std::chrono::milliseconds m_timeout{15000};
    QNetworkAccessManager *m_network;
    QTimer *m_timer;
    QPointer<QNetworkReply> m_reply;
    bool m_byUser = false;
    bool m_timedOut = false;
    bool m_tooLarge = false;
};

} // namespace zeruva
