#pragma once
// Starting another program. The child keeps only the standard streams: every other descriptor
// of this process (its listeners, connections and files) is closed in it, so a long-lived
// program started from here, such as a browser, cannot hold our ports once we close them.

#include <sys/types.h>

#include <expected>

namespace velmora::types {

// Starts argv[0], looked up in PATH, with this process's environment and arguments `argv`
// (ending with a null pointer). Answers the child's pid, or the errno of the failed start.
[[nodiscard]] std::expected<pid_t, int> start_program(char* const argv[]);

}  // namespace velmora::types
