// What the server runs with: the jobs' configuration and the network limits, read from the configuration
// file and the command line.
#pragma once

#include "connection.h"
#include "serverconfig.h"

#include <variant>

#include <QString>
#include <QStringList>

namespace ombrix::server {

struct ServerOptions
{
    jobs::ServerConfig config;
    Connection::Limits limits{std::size_t(64) << 20, std::size_t(1) << 20, std::size_t(16) << 20,
                              std::chrono::milliseconds(60000)};
    // Clients connected at once; further ones are refused.
    std::size_t maxConnections = 64;
};

// Reads an INI configuration file over `options` (sections [server], [integration], [incidence],
// [watcher] and one [beamline.TAG] per beamline; docs/server.md lists the keys). An error text names the
// file and the key for an unreadable file, an unknown key or a value out of range.
std::variant<ServerOptions, QString> readConfigFile(const QString &path, ServerOptions options = {});

// What --help asks to print on standard output before ending.
struct UsageText
{
    QString text;
};

// `arguments` as QCoreApplication::arguments() gives them (program name first):
// [--listen ADDRESS] [--port N] [--config FILE] or --help; the command line wins over the file. An error
// text for an unknown option, a bad address or port, or a bad configuration file.
std::variant<ServerOptions, UsageText, QString> parseCommandLine(const QStringList &arguments);

// The address as the server listens on it: an IPv4 or IPv6 literal, or "localhost" for 127.0.0.1;
// an empty text for anything else (host names are not looked up).
QString normalizedListenAddress(const QString &text);

} // namespace ombrix::server
