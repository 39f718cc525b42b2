#pragma once
// The text form of a recovery key: its 32 bytes as 64 lowercase hexadecimal digits in eight
// groups of eight joined by "-" (71 characters). Reading is forgiving about layout: only the
// hexadecimal digits of the text count, in either case, so a key retyped with blanks, line
// breaks or without dashes still reads. Pure functions, callable from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <velmora/crypto/key_types.hpp>
#include <velmora/crypto/locked_key.hpp>

namespace velmora::state {

inline constexpr std::size_t kRecoveryKeyTextSize = 71;

// The key's digits are wiped on the way; the text returned is the caller's to wipe.
[[nodiscard]] std::string format_recovery_key(crypto::KeyView key);

// None unless exactly 64 hexadecimal digits remain once every other character is dropped (so
// letters a to f inside words count as digits).
[[nodiscard]] std::optional<crypto::LockedKey> parse_recovery_key(std::string_view text);

}  // namespace velmora::state
