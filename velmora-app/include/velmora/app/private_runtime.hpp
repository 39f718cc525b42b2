#pragma once
// The private runtime of one job on a pool thread: one io_context for that thread alone, with
// its timers and I/O. The state hands the commands' jobs its builder (AppState), which in the
// program is build_private_runtime.

#include <boost/asio/io_context.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace velmora::app {

// The runtime, or the system's text when it cannot be made; it may also throw, which ends the
// job by an exception.
using PrivateRuntimeBuilder =
    std::function<std::expected<std::unique_ptr<boost::asio::io_context>, std::string>()>;

[[nodiscard]] std::expected<std::unique_ptr<boost::asio::io_context>, std::string>
build_private_runtime();

}  // namespace velmora::app
