#pragma once
// The process's memory as the benches measure it: a field of /proc/self/status, and the start
// of a phase whose peak is then read as "VmHWM".

#include <cstdint>
#include <fstream>
#include <string>

namespace velmora::bench {

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"); 0 when it cannot be read.
inline std::uint64_t status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1));
    }
    return 0;
}

// Starts a phase: the high-water mark drops to the present resident size, which is answered.
inline std::uint64_t start_phase() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return status_kib("VmRSS");
}

}  // namespace velmora::bench
