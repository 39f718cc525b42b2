#pragma once
// Starts a program found on PATH with one argument and does not wait for it: the child is
// reaped on a thread of its own. Answers whether it started, or why not: the program is not on
// PATH, or the system's text for the failure to start it.

#include <expected>
#include <string>
#include <string_view>

namespace velmora::shell {

[[nodiscard]] std::expected<void, std::string> start_detached(std::string_view program,
                                                              std::string_view argument);

}  // namespace velmora::shell
