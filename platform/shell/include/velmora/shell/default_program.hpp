#pragma once
// Opens a file or a web address with the desktop's default program for it, as the shell's
// "open" verb does, and tells whether the program started. What the program then does (a
// browser that shows an error page, a viewer that refuses the file) is not looked at.
//
// On Linux "xdg-open" is started on the target and the child is reaped on a thread of its own.
// The failure is a text: "programma xdg-open non trovato nel PATH" when it is missing, else the
// system's description of why it could not start.
//
// The code that opens targets is given a DefaultProgramOpener by the object it serves (the
// application state): the program's is open_with_default_program, a test's records the targets.
//
// Threads: open_with_default_program may be used from any thread.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::shell {

using DefaultProgramOpener =
    std::function<std::expected<void, std::string>(std::string_view target)>;

[[nodiscard]] std::expected<void, std::string> open_with_default_program(std::string_view target);

}  // namespace velmora::shell
