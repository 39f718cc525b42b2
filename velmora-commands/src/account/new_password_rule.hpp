#pragma once
// The rule a new password meets (account creation, password change, reset with the recovery
// key): at least 8 Unicode code points of the UTF-8 text as received, nothing trimmed.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <velmora/app/user_error.hpp>

namespace velmora::commands {

inline constexpr std::size_t kMinPasswordCodePoints = 8;

// Code points of UTF-8 text: every byte that does not continue a sequence.
inline std::size_t password_code_points(std::string_view text) {
    return static_cast<std::size_t>(std::ranges::count_if(
        text, [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

// "err.pw.min8" for a password that is too short; none for one that passes.
inline std::optional<std::string> short_password_refusal(std::string_view password) {
    if (password_code_points(password) >= kMinPasswordCodePoints) return std::nullopt;
    return app::i18n_error("err.pw.min8", {}, "La nuova password deve avere almeno 8 caratteri.");
}

}  // namespace velmora::commands
