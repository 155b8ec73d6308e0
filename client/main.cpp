// The client's entry: the application object that addresses the settings store, the main window, and
// "--load FILE", a settings file loaded once the window has started.
#include "allocator.h"
#include "wombrixc.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char *argv[])
{
    // Results bring detector-sized arrays every second: keep their memory in the heap for reuse.
    ombrix::tuneAllocatorForLargeBuffers();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Marvek"));
    QApplication::setOrganizationDomain(QStringLiteral("marvek.org"));
    QApplication::setApplicationName(QStringLiteral("ombrix"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Ombrix client: drives the Ombrix integration server."));
    parser.addHelpOption();
    const QCommandLineOption load(
        QStringLiteral("load"),
        QStringLiteral("Load the window settings of <file> after start-up, as \"Load...\" does."),
        QStringLiteral("file"));
    parser.addOption(load);
    parser.process(app);

    WOmbrix window;
    window.start();
    if (parser.isSet(load))
        window.loadSettingsFile(parser.value(load));
    return app.exec();
}
