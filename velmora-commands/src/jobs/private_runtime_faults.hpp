#pragma once
// What building a job's private runtime is made to do instead: none in the program. While
// `failure` holds a text the build fails with it; while `fault` does, the build throws it, so
// the job ends by an exception. Only the commands' test target sets them (testing/).

#include <mutex>
#include <optional>
#include <string>

namespace velmora::commands {

struct PrivateRuntimeFaults {
    std::mutex mutex;
    std::optional<std::string> failure;  // guarded by mutex
    std::optional<std::string> fault;    // guarded by mutex
};

[[nodiscard]] PrivateRuntimeFaults& private_runtime_faults();

}  // namespace velmora::commands
