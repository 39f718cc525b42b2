#pragma once
// UTF-8 and UTF-16, the two forms of a name on either side of the WinFsp shapes: POSIX paths
// and texts are UTF-8, WinFsp names UTF-16. Pure functions, safe on any thread.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::winfsp {

// Absent when `text` is not well-formed UTF-8 (overlong forms, surrogates and values past
// U+10FFFF included).
[[nodiscard]] std::optional<std::u16string> utf16_from_utf8(std::string_view text);

// Every unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string utf8_from_utf16(std::u16string_view text);

}  // namespace velmora::winfsp
