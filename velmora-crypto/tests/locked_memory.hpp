#pragma once
// How much memory this process has locked, as the kernel counts it.

#include <fstream>
#include <optional>
#include <string>

namespace velmora::crypto::test_support {

// VmLck of /proc/self/status in KiB; none when the line is missing.
inline std::optional<long> locked_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
    }
    return std::nullopt;
}

}  // namespace velmora::crypto::test_support
