#pragma once
// Tests only: while a text is set, every private runtime of the jobs fails to build with it;
// while a fault is set, building one throws it instead, so the job ends by an exception.

#include <optional>
#include <string>

namespace velmora::commands {

void fail_private_runtimes_for_testing(std::optional<std::string> text);
void throw_from_private_runtimes_for_testing(std::optional<std::string> fault);

}  // namespace velmora::commands
