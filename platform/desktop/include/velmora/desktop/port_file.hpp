#pragma once
// The port file: the loopback port a run served the page at, kept in the data folder, so that
// later runs serve the page at the same origin and its local storage (the theme copy) stays. The
// file holds the port in decimal on one line. Plain functions; any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <velmora/desktop/desktop_error.hpp>

namespace velmora::desktop {

inline constexpr const char* kPortFileName = "porta";

// None when the file is missing, unreadable or holds no port from 1 to 65535.
[[nodiscard]] std::optional<std::uint16_t> read_port_file(const std::filesystem::path& file);

// Replaces the file whole (a fresh file renamed over it), private to this user.
[[nodiscard]] std::expected<void, DesktopError> write_port_file(const std::filesystem::path& file,
                                                                std::uint16_t port);

}  // namespace velmora::desktop
