/*
 * Builds the io_context for a job's private runtime, or the failure that has been set in its
 * place.
 */
#include <boost/system/system_error.hpp>
#include <mutex>
#include <stdexcept>
#include <velmora/commands/jobs/job_shapes.hpp>

#include "private_runtime_faults.hpp"

namespace velmora::commands {
namespace {

// Returns a copy, so the text stays valid after the lock is dropped.
std::optional<std::string> injected_runtime_failure() {
    PrivateRuntimeFaults& faults = private_runtime_faults();
    const std::lock_guard lock(faults.mutex);
    return faults.failure;
}

std::optional<std::string> injected_runtime_fault() {
    PrivateRuntimeFaults& faults = private_runtime_faults();
    const std::lock_guard lock(faults.mutex);
    return faults.fault;
}

}  // namespace

PrivateRuntimeFaults& private_runtime_faults() {
    static PrivateRuntimeFaults faults;
    return faults;
}

std::expected<std::unique_ptr<boost::asio::io_context>, std::string> build_private_runtime() {
    // A set failure comes back as an error value and wins over a set fault, which is thrown.
    if (auto failure = injected_runtime_failure()) return std::unexpected(std::move(*failure));
    if (auto fault = injected_runtime_fault()) throw std::runtime_error(*fault);
    try {
        // The 1 tells Asio to expect a single thread running this context.
        return std::make_unique<boost::asio::io_context>(1);
    } catch (const boost::system::system_error& error) {
        return std::unexpected(error.code().message());
    }
}

}  // namespace velmora::commands
