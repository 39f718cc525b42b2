#pragma once
// body_excerpt: the part of a reply body that a failure text may quote: the body read as UTF-8
// (each invalid sequence becoming U+FFFD) and cut after its first 200 characters, never inside
// a character. Failure texts quote server replies only through it.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::storage {

inline constexpr std::size_t kBodyExcerptCharacters = 200;

[[nodiscard]] std::string body_excerpt(std::string_view reply_text);

}  // namespace velmora::storage
