/*
 * Turns a key into hex text in dash-separated groups and reads such text back. Both directions
 * wipe their working copy of the key before returning.
 */
#include <velmora/state/hex_text.hpp>
#include <velmora/state/recovery_key.hpp>
#include <velmora/state/secret_wipe.hpp>

namespace velmora::state {

namespace {

constexpr std::size_t kGroupDigits = 8;

std::optional<std::uint8_t> hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

}  // namespace

std::string format_recovery_key(crypto::KeyView key) {
    std::string digits = to_hex(key);
    std::string text;
    // Appends within the reserved size do not reallocate, which would leave pieces of the key
    // behind in freed memory.
    text.reserve(kRecoveryKeyTextSize);
    for (std::size_t start = 0; start < digits.size(); start += kGroupDigits) {
        if (start != 0) text.push_back('-');
        text.append(digits, start, kGroupDigits);
    }
    wipe({reinterpret_cast<std::uint8_t*>(digits.data()), digits.size()});
    return text;
}

// Skips every character that is not a hex digit, so dashes, spaces and line breaks may stand
// anywhere and either case works. Too few or too many digits give no key.
std::optional<crypto::LockedKey> parse_recovery_key(std::string_view text) {
    crypto::SymKey key{};
    std::size_t digits = 0;
    for (const char c : text) {
        const auto value = hex_digit_value(c);
        if (!value) continue;
        if (digits == 2 * key.size()) {
            digits += 1;  // one too many: refused below
            break;
        }
        const std::size_t byte = digits / 2;
        // The first digit of a pair fills the high half and the second is added below it: 'a' then
        // '3' gives 0xa0, then 0xa3.
        key[byte] = static_cast<std::uint8_t>(digits % 2 == 0 ? *value << 4 : key[byte] | *value);
        digits += 1;
    }
    std::optional<crypto::LockedKey> parsed;
    if (digits == 2 * key.size()) parsed.emplace(key);
    wipe(key);
    return parsed;
}

}  // namespace velmora::state
