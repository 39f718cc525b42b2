#include <velmora/core/disk_id_text.hpp>
#include <velmora/core/hex_text.hpp>

namespace velmora::core {

namespace {

std::optional<std::uint8_t> lower_hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    return std::nullopt;
}

}  // namespace

std::string disk_id_text(const DiskId& id) {
    return to_hex(id.bytes);
}

std::optional<DiskId> parse_disk_id(std::string_view text) {
    DiskId id;
    if (text.size() != 2 * id.bytes.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < id.bytes.size(); ++i) {
        const auto high = lower_hex_digit(text[2 * i]);
        const auto low = lower_hex_digit(text[2 * i + 1]);
        if (!high || !low) {
            return std::nullopt;
        }
        id.bytes[i] = static_cast<std::uint8_t>(*high << 4 | *low);
    }
    return id;
}

}  // namespace velmora::core
