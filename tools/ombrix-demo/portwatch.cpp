/*
 * Tries each address the host name resolves to with a non-blocking TCP connect, until one is
 * accepted or none is left; the timeout applies to each address separately, and a name that does
 * not resolve counts as no answer.
 */
#include "portwatch.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ombrix::demo {

namespace {

bool connects(const addrinfo &address, std::chrono::milliseconds timeout)
{
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        if (::poll(&waiting, 1, int(timeout.count())) == 1) {
            int error = 0;
            socklen_t length = sizeof error;
            // poll also reports a refused attempt as ready, so SO_ERROR decides: only 0 means the
            // connection stands.
            ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    ::close(fd);
    return ok;
}

} // namespace

bool portAnswers(const std::string &host, int port, std::chrono::milliseconds timeout)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool ok = false;
    for (const addrinfo *a = found; a && !ok; a = a->ai_next)
        ok = connects(*a, timeout);
    ::freeaddrinfo(found);
    return ok;
}

} // namespace ombrix::demo
