// The client's entry: the application object that addresses the settings store, and the main window.
#include "allocator.h"
#include "wombrixc.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Results bring detector-sized arrays every second: keep their memory in the heap for reuse.
    ombrix::tuneAllocatorForLargeBuffers();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Marvek"));
    QApplication::setOrganizationDomain(QStringLiteral("marvek.org"));
    QApplication::setApplicationName(QStringLiteral("ombrix"));
    WOmbrix window;
    window.start();
    return app.exec();
}
