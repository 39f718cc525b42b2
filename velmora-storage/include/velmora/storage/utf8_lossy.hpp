#pragma once
// decode_utf8_lossy: bytes from outside (reply bodies, decoded URL paths) as valid UTF-8
// text: each maximal ill-formed subsequence becomes one U+FFFD, so a cut or foreign byte never
// spreads over the characters around it. With max_characters, decoding stops after that many
// characters (a replacement counting as one), never inside a character.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::storage {

[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes,
                                            std::size_t max_characters = std::string_view::npos);

// The length of the well-formed UTF-8 sequence that non-empty `bytes` start with (no overlong
// form, no surrogate, nothing above U+10FFFF), or 0 when they start with none.
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view bytes);

}  // namespace velmora::storage
