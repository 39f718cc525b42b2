/*
 * Lowers and compares text byte by byte, changing only A to Z, so the bytes of non-ASCII letters
 * must match exactly.
 */
#include "ascii_case.hpp"

#include <algorithm>

namespace velmora::fs {

namespace {

char lowered(char letter) {
    return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
}

}  // namespace

std::string ascii_lowered(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), lowered);
    return lower;
}

// Only `text` is lowered: "ABC" equals "abc", but a capital letter in `lower` never matches.
bool equals_ascii_lowered(std::string_view text, std::string_view lower) {
    return std::ranges::equal(text, lower, {}, lowered);
}

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
    return std::ranges::equal(left, right, {}, lowered, lowered);
}

}  // namespace velmora::fs
