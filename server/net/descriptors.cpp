#include "descriptors.h"

#include <dirent.h>
#include <sys/resource.h>

namespace ombrix::server {

std::size_t freeDescriptors()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return 0; // most likely because no descriptor is left for it
    std::size_t open = 0;
    while (const dirent *entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++open;
    ::closedir(dir);
    open = open > 0 ? open - 1 : 0; // the listing's own descriptor
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > open ? std::size_t(limit.rlim_cur - open) : 0;
}

} // namespace ombrix::server
