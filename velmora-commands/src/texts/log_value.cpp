/*
 * Replaces ASCII control characters, line breaks included, by spaces; bytes from 0x80 up, as in
 * UTF-8 letters, stay.
 */
#include <algorithm>
#include <velmora/commands/texts/log_value.hpp>

namespace velmora::commands {

std::string log_value(std::string_view text) {
    std::string value(text);
    std::ranges::replace_if(
        value, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
    return value;
}

}  // namespace velmora::commands
