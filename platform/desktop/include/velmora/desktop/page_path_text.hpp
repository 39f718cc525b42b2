#pragma once
// A path as the file chooser's page carries it. The page speaks JSON, whose texts are UTF-8,
// but a name on Linux is any bytes: each byte of the path that is not part of valid UTF-8 is
// written as U+FFFD and two uppercase hexadecimal digits ("a\xFF" is "a\uFFFDFF"), and so is
// each byte of a U+FFFD the name really holds, so that no valid name reads like an escaped one.
// A path of valid UTF-8 without U+FFFD, nearly every path, is its own text.
//
// path_of_page_text undoes it: U+FFFD followed by two hexadecimal digits (either case) naming a
// byte from 80 to FF, the only ones ever escaped, is that byte; a U+FFFD without them (a typed
// one) stays itself, and so does one followed by the digits of an ASCII byte, so that no text
// names a NUL or a "/" the page did not write as such. A text holding a NUL names no path: none
// holds one, and the system would cut it there. Pure functions.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::desktop {

[[nodiscard]] std::string page_text_of_path(std::string_view path);

[[nodiscard]] std::optional<std::string> path_of_page_text(std::string_view text);

}  // namespace velmora::desktop
