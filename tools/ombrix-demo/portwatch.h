// Whether a TCP port answers: the demo detector runs only as long as the server it feeds.
#pragma once

#include <chrono>
#include <string>

namespace ombrix::demo {

// True when a connection to host:port is accepted within `timeout` (the connection is closed at once).
bool portAnswers(const std::string &host, int port, std::chrono::milliseconds timeout);

} // namespace ombrix::demo
