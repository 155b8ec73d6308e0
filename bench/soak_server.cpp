// soak_server SERVER DEMO [MINUTES] [RATE]: the whole system for a long run. The real server and the demo
// detector (RATE frames per second of each kind, default 10) run as children, the real main window runs in this
// process with both jobs started; every minute one line gives the server's and this client's resident memory,
// and the results each plot window has shown. Both must stay flat. scripts/soak-server.sh runs it for an hour.
#include "demorig.h"
#include "processmemory.h"
#include "wombrixc.h"

#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fputs("usage: soak_server SERVER DEMO [MINUTES] [RATE]\n", stderr);
        return 2;
    }
    const int minutes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 60;
    const QString rate = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QStringLiteral("10");
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("demo"));
    DemoRig::useDemoStore(folder);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Marvek"));
    QApplication::setApplicationName(QStringLiteral("ombrix"));

    const int frames = int(rate.toDouble() * 60 * minutes) + 100;
    DemoRig rig({QString::fromLocal8Bit(argv[1]),
                 QString::fromLocal8Bit(argv[2]),
                 {QStringLiteral("--rate"), rate, QStringLiteral("--frames"), QString::number(frames)}},
                folder);
    if (const QString error = rig.start(); !error.isEmpty()) {
        std::fprintf(stderr, "soak_server: %s\n", qPrintable(error));
        return 2;
    }
    rig.openClient();
    if (!rig.waitForServer(30000)) {
        std::fprintf(stderr, "soak_server: the server did not answer\n%s\n", qPrintable(rig.childOutput()));
        return 2;
    }
    rig.pressRun();
    std::printf("minute  server MiB  client MiB  WAXS results  SAXS results\n");
    QElapsedTimer clock;
    clock.start();
    int minute = 0;
    auto report = [&] {
        std::printf("%6d  %10.1f  %10.1f  %12d  %12d\n", minute, residentMiB(rig.serverPid()),
                    residentMiB(QCoreApplication::applicationPid()), rig.results(QStringLiteral("WAXS")),
                    rig.results(QStringLiteral("SAXS")));
        std::fflush(stdout);
        if (minute++ >= minutes)
            app.quit();
    };
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, report);
    timer.start(60000);
    report();
    const int status = app.exec();
    for (const QString &message : rig.messages())
        std::printf("message: %s\n", qPrintable(message));
    return status;
}
