/*
 * Reads version texts as three numbers and compares those, so that 1.10.0 ranks above 1.9.0, which
 * a plain text comparison would reverse. Reading never fails: a missing or malformed part counts
 * as 0.
 */
#include <charconv>
#include <velmora/commands/service/version_order.hpp>
#include <velmora/state/utf8_text.hpp>

namespace velmora::commands {
namespace {

bool is_decimal_digit(char c) {
    return c >= '0' && c <= '9';
}

// The number a part gives, 0 for anything that is not one.
std::uint64_t version_part_number(std::string_view part) {
    part = state::trim_white_space(part);
    if (part.starts_with('+')) part.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < part.size() && is_decimal_digit(part[digits])) ++digits;
    if (digits == 0) return 0;
    const std::string_view rest = part.substr(digits);
    // A tag needs its sign and at least one more character. "3-beta" gives 3, while "3-" and
    // "3rc1" give 0.
    const bool tagged = rest.size() >= 2 && (rest.front() == '-' || rest.front() == '+');
    if (!rest.empty() && !tagged) return 0;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + digits, value);
    // A number too large for 64 bits also counts as 0 and is not capped at the maximum.
    if (error != std::errc{}) return 0;
    return value;
}

}  // namespace

VersionNumbers parse_version(std::string_view text) {
    text = state::trim_white_space(text);
    std::uint64_t numbers[3] = {0, 0, 0};
    std::size_t index = 0;
    while (index < 3) {
        const std::size_t dot = text.find('.');
        numbers[index++] = version_part_number(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return {numbers[0], numbers[1], numbers[2]};
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    return parse_version(a) <=> parse_version(b);
}

}  // namespace velmora::commands
