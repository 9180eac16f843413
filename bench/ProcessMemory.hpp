#pragma once
// Memory figures of this process for the benchmarks, from /proc/self/status.

#include <fstream>
#include <string>

namespace lumisk::bench {

// A field of /proc/self/status ("VmRSS", "VmHWM", ...) in bytes; 0 when absent.
inline double statusBytes(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) * 1024.0;
    return 0;
}

}  // namespace lumisk::bench
