#pragma once
// Reading a password from the user's terminal without echoing it. Without a terminal the line
// is read from standard input. The text lives only in the returned locked buffer.

#include <optional>
#include <string_view>
#include <velmora/crypto/locked_text.hpp>

namespace velmora::app {

// None at the end of input, or for a line longer than 1024 bytes.
[[nodiscard]] std::optional<crypto::LockedText> read_password(std::string_view prompt);

}  // namespace velmora::app
