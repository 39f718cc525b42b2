#pragma once
// Recognises the short-lived technical files that office suites, editors, browsers and the
// desktop shell leave next to documents (lock and owner files, temporary saves, partial
// downloads), from the last "/"-component of a path with ASCII letters lowered. Pure functions.

#include <cstdint>
#include <string_view>

namespace velmora::state {

// Why a deleted path may be removed outright instead of going to the trash.
enum class NoiseKind : std::uint8_t {
    NoiseName = 0,       // is_noise_file holds
    EmptyFile = 1,       // not a folder, size 0
    FreshTemporary = 2,  // a ".tmp"/".temp" file created on this mount under 601 seconds ago
    Ordinary = 4,        // none of these
};

[[nodiscard]] bool is_noise_file(std::string_view path);

// The first kind that applies. `size` is the maximum value for a path without an entry; an age
// with the creation time in the future is 0.
[[nodiscard]] NoiseKind is_noise_path(std::string_view path, bool is_folder, std::uint64_t size,
                                      bool created_on_mount, std::uint64_t created_at,
                                      std::uint64_t now);

}  // namespace velmora::state
