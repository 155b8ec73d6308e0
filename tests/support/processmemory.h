// What the soak and the hostile tests watch of a running process.
#pragma once

#include <fstream>
#include <string>

// Resident memory of a process in MiB, from /proc; 0 when it is gone or unknown.
inline double residentMiB(long long pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kib = 0;
            status >> kib;
            return kib / 1024.0;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}
