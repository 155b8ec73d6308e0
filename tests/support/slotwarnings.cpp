/*
 * Puts a filter in front of Qt's message handler that turns warnings about unmatched slots into
 * test failures, then passes each message on to the handler stored at installation.
 */
#include "slotwarnings.h"

#include <QTest>

namespace ombrix::test {

namespace {

QtMessageHandler previousHandler = nullptr;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.contains(QLatin1String("No matching signal")))
        QTest::qFail(qPrintable(message), context.file ? context.file : __FILE__, context.line);
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

void failOnUnmatchedSlots()
{
    // On a second call the handler returned is this one; storing it would make it call itself
    // without end.
    QtMessageHandler previous = qInstallMessageHandler(handler);
    if (previous != handler)
        previousHandler = previous;
}

} // namespace ombrix::test
