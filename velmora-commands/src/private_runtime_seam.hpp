#pragma once
// Tests only: while a text is set, every private runtime of the jobs fails to build with it.

#include <optional>
#include <string>

namespace velmora::commands {

void fail_private_runtimes_for_testing(std::optional<std::string> text);

}  // namespace velmora::commands
