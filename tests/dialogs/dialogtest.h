// Shared set-up of the dialog tests: the settings store's names, and a watch on Qt's warning about
// on_<object>_<signal> slots that found no widget, since a renamed widget silently loses its handler.
#pragma once

#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace dialogtest {

inline QStringList &slotWarnings()
{
    static QStringList warnings;
    return warnings;
}

inline QtMessageHandler &previousHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

inline void recordSlotWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("No matching signal")))
        slotWarnings().append(message);
    if (previousHandler())
        previousHandler()(type, context, message);
}

// Call from initTestCase: names the store as the program does and starts watching the warnings.
inline void setUp()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Marvek"));
    QCoreApplication::setApplicationName(QStringLiteral("ombrix"));
    previousHandler() = qInstallMessageHandler(recordSlotWarnings);
}

// Call from init: every case starts from an empty store (the test's HOME is private).
inline void clearStore()
{
    QSettings().clear();
    slotWarnings().clear();
}

} // namespace dialogtest

// For cleanup(): fails the case that produced a "No matching signal" warning.
#define DIALOGTEST_CHECK_SLOTS()                                                                                       \
    QVERIFY2(dialogtest::slotWarnings().isEmpty(), qPrintable(dialogtest::slotWarnings().join(QLatin1Char('\n'))))
