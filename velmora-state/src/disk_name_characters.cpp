/*
 * Scans a UTF-8 name byte by byte for control characters and for invisible marks that break lines
 * or change text direction, stopping at the first one.
 */
#include <velmora/state/disk_name_characters.hpp>

namespace velmora::state {

bool holds_disk_name_control(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // The length tests below keep a sequence cut off by the end of the name from being read
        // past it: a lone final 0xC2 matches nothing, while 0xC2 0x85, which is U+0085, returns
        // true.
        const std::string_view rest = name.substr(i);
        if (rest.size() >= 2 && byte == 0xC2) {
            const auto second = static_cast<unsigned char>(rest[1]);
            if (second >= 0x80 && second <= 0x9F) return true;  // U+0080 to U+009F
        }
        if (rest.size() >= 2 && byte == 0xD8 && static_cast<unsigned char>(rest[1]) == 0x9C) {
            return true;  // U+061C
        }
        if (rest.size() >= 3 && byte == 0xE2) {
            const auto second = static_cast<unsigned char>(rest[1]);
            const auto third = static_cast<unsigned char>(rest[2]);
            if (second == 0x80 && (third == 0x8E || third == 0x8F)) return true;  // U+200E, U+200F
            if (second == 0x80 && third >= 0xA8 && third <= 0xAE) return true;    // U+2028-U+202E
            if (second == 0x81 && third >= 0xA6 && third <= 0xA9) return true;    // U+2066-U+2069
        }
    }
    return false;
}

}  // namespace velmora::state
