#pragma once
// What the package reader and writer share: their buffer size and the system's error text.

#include <cerrno>
#include <cstddef>
#include <system_error>

namespace velmora::transfer {

inline constexpr std::size_t kPackageBufferSize = 8 * 1024;

inline std::error_code last_system_error() {
    return {errno, std::system_category()};
}

}  // namespace velmora::transfer
