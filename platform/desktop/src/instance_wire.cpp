/*
 * Builds and reads the messages that a later start sends to the running instance.
 * encode_instance_message writes header and body in one string, while the receiver calls
 * wire_length first, to know how much to read, and then parse_instance_message on the body alone.
 */
#include "instance_wire.hpp"

#include <sys/un.h>

#include <nlohmann/json.hpp>

namespace velmora::desktop {

// Strictly less, because the terminating zero needs a byte too: with the 108 bytes of Linux the
// longest path has 107.
bool fits_socket_address(const std::filesystem::path& path) {
    return path.native().size() < sizeof(sockaddr_un::sun_path);
}

std::uint32_t wire_length(const std::array<unsigned char, kWireHeaderBytes>& header) {
    // Bytes 00 00 01 2C give 256 + 44 = 300. Each byte is widened first, since a plain one would
    // be promoted to a signed int, too narrow for a high byte shifted by 24.
    return (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
           (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
}

std::string encode_instance_message(const InstanceMessage& message) {
    const nlohmann::json body{{"args", message.arguments}, {"folder", message.folder.string()}};
    // Arguments are bytes as the kernel gave them, so texts that are not UTF-8 go repaired.
    const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Counted after the dump, because escapes and repaired bytes change the size.
    const auto length = static_cast<std::uint32_t>(text.size());
    std::string wire{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                     static_cast<char>(length >> 8), static_cast<char>(length)};
    return wire + text;
}

std::optional<InstanceMessage> parse_instance_message(const std::string& body) {
    // With exceptions off, broken JSON gives a discarded value, which is not an object and fails
    // the next test.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto args = json.find("args");
    const auto folder = json.find("folder");
    if (args == json.end() || !args->is_array() || folder == json.end() || !folder->is_string())
        return std::nullopt;
    InstanceMessage message;
    for (const auto& argument : *args) {
        // One argument of another type refuses the whole message, so the handler never gets a
        // shortened list.
        if (!argument.is_string()) return std::nullopt;
        message.arguments.push_back(argument.get<std::string>());
    }
    message.folder = folder->get<std::string>();
    return message;
}

}  // namespace velmora::desktop
