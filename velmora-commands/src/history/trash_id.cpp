/*
 * Converts 128-bit trash ids to decimal text and back.
 */
#include <algorithm>
#include <limits>
#include <velmora/commands/history/trash_id.hpp>

namespace velmora::commands {

std::optional<u128> parse_trash_id(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    constexpr u128 kLargest = std::numeric_limits<u128>::max();
    u128 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, so value cannot wrap. With a largest value of 255, 25 followed
        // by 6 is refused as 25 > 24, while 25 followed by 5 passes.
        if (value > (kLargest - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string trash_id_text(u128 id) {
    std::string digits;
    // The body runs once even for 0, which gives "0" and not an empty text.
    do {
        digits.push_back(static_cast<char>('0' + static_cast<unsigned>(id % 10)));
        id /= 10;
    } while (id != 0);
    std::ranges::reverse(digits);
    return digits;
}

}  // namespace velmora::commands
