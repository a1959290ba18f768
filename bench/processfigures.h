#pragma once

#include <cstdint>
#include <fstream>
#include <string>

// Figures of this process that the document benchmarks read from /proc.

// A field of /proc/self/status in bytes (the kernel gives kB), or -1.
inline std::int64_t statusBytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, key.size(), key) == 0)
            return std::stoll(line.substr(key.size())) * 1024;
    }
    return -1;
}

// Lowers the recorded peak of the resident set (VmHWM) to the present resident set.
inline bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}
