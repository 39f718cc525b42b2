#pragma once
// log_value: a value as the commands write it into a diagnostic log line. Every control
// character (below 0x20, and 0x7F) becomes a blank, so a disk name holding a line feed cannot
// end its line and forge another. Other bytes pass unchanged.

#include <string>
#include <string_view>

namespace velmora::commands {

[[nodiscard]] std::string log_value(std::string_view text);

}  // namespace velmora::commands
