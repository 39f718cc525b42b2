#include <boost/system/system_error.hpp>
#include <mutex>
#include <stdexcept>
#include <velmora/commands/jobs/job_shapes.hpp>

#include "private_runtime_seam.hpp"

namespace velmora::commands {
namespace {

std::mutex runtime_failure_lock;
std::optional<std::string> runtime_failure;  // guarded by runtime_failure_lock
std::optional<std::string> runtime_fault;    // guarded by runtime_failure_lock

std::optional<std::string> injected_runtime_failure() {
    const std::lock_guard lock(runtime_failure_lock);
    return runtime_failure;
}

std::optional<std::string> injected_runtime_fault() {
    const std::lock_guard lock(runtime_failure_lock);
    return runtime_fault;
}

}  // namespace

void fail_private_runtimes_for_testing(std::optional<std::string> text) {
    const std::lock_guard lock(runtime_failure_lock);
    runtime_failure = std::move(text);
}

void throw_from_private_runtimes_for_testing(std::optional<std::string> fault) {
    const std::lock_guard lock(runtime_failure_lock);
    runtime_fault = std::move(fault);
}

std::expected<std::unique_ptr<boost::asio::io_context>, std::string> build_private_runtime() {
    if (auto failure = injected_runtime_failure()) return std::unexpected(std::move(*failure));
    if (auto fault = injected_runtime_fault()) throw std::runtime_error(*fault);
    try {
        return std::make_unique<boost::asio::io_context>(1);
    } catch (const boost::system::system_error& error) {
        return std::unexpected(error.code().message());
    }
}

}  // namespace velmora::commands
