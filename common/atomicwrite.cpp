#include "atomicwrite.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace ombrix {

namespace {

std::string failure(const std::string &path, int error)
{
    return "cannot write \"" + path + "\": " + std::strerror(error);
}

// Opens a new hidden file beside `target`; a name someone else made in between is passed over.
int openTemporary(const std::filesystem::path &target, std::string &temp)
{
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about "." + std::string.
        std::string name(1, '.');
        name.append(target.filename().string()).append(1, '.').append(std::to_string(::getpid()));
        name.append(1, '.').append(std::to_string(random())).append(".tmp");
        temp = (target.parent_path() / name).string();
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

std::string writeAtomically(const std::string &path, std::string_view bytes)
{
    std::string temp;
    const int fd = openTemporary(std::filesystem::path(path), temp);
    if (fd < 0)
        return failure(path, errno);
    if (!writeAll(fd, bytes)) {
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return failure(path, error);
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return failure(path, error);
    }
    return {};
}

bool writeAll(int fd, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC; // nothing written and no error: the file cannot grow
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

} // namespace ombrix
