#pragma once
// The text of an operating-system failure as the transfer commands answer it: the system's
// message followed by " (os error ", the error number and ")", as in
// "Invalid argument (os error 22)".

#include <string>
#include <system_error>

namespace velmora::commands {

[[nodiscard]] std::string os_error_text(const std::error_code& error);

}  // namespace velmora::commands
