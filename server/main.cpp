// ombrix-server: the integration server the Ombrix client drives.
#include "integrationserver.h"
#include "serveroptions.h"
#include "terminationsignals.h"

#include <cstdio>
#include <sys/resource.h>

#include <QCoreApplication>

namespace {

// The descriptors the system allows, as many as the hard limit: connections, frames and outputs all need
// some, and running out makes new clients wait.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    raiseDescriptorLimit();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ombrix-server"));

    auto parsed = ombrix::server::parseCommandLine(QCoreApplication::arguments());
    if (const auto *error = std::get_if<QString>(&parsed)) {
        std::fprintf(stderr, "ombrix-server: %s\n", qPrintable(*error));
        return 2;
    }
    if (const auto *usage = std::get_if<ombrix::server::UsageText>(&parsed)) {
        std::fputs(qPrintable(usage->text), stdout);
        return 0;
    }
    ombrix::server::IntegrationServer server(std::get<ombrix::server::ServerOptions>(parsed));
    if (const auto error = server.listen()) {
        std::fprintf(stderr, "ombrix-server: %s\n", qPrintable(*error));
        return 2;
    }
    ombrix::server::TerminationSignals termination;
    QObject::connect(&termination, &ombrix::server::TerminationSignals::received, &server,
                     &ombrix::server::IntegrationServer::shutdown);
    QObject::connect(&server, &ombrix::server::IntegrationServer::finished, &app, &QCoreApplication::quit);

    std::printf("listening on %s\n", qPrintable(server.listeningOn()));
    std::fflush(stdout);
    return app.exec();
}
