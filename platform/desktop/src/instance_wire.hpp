#pragma once
// The single-instance message on the wire: a 4-byte big-endian length, then the JSON body
// {"args": [texts], "folder": text}; the acknowledgement is one byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <velmora/desktop/single_instance.hpp>

namespace velmora::desktop {

inline constexpr unsigned char kAcknowledgement = 1;
inline constexpr std::size_t kWireHeaderBytes = 4;

// Whether the path fits a Unix socket address.
[[nodiscard]] bool fits_socket_address(const std::filesystem::path& path);
[[nodiscard]] std::uint32_t wire_length(const std::array<unsigned char, kWireHeaderBytes>& header);
// Header and body of one message.
[[nodiscard]] std::string encode_instance_message(const InstanceMessage& message);
// None for a body that is not the object above.
[[nodiscard]] std::optional<InstanceMessage> parse_instance_message(const std::string& body);

}  // namespace velmora::desktop
