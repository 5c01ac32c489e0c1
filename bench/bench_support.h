// Helpers shared by the benchmarks: the process's own memory accounting.
#pragma once

#include <fstream>
#include <string>

namespace framory::bench {

// A field of /proc/self/status in megabytes: "VmRSS:" (resident now) or "VmHWM:" (peak).
inline double status_mb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        std::getline(status, key);
    }
    return 0.0;
}

// Starts a new peak measurement (Linux: writing 5 to clear_refs resets VmHWM to VmRSS).
inline void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace framory::bench
