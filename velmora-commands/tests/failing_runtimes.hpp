#pragma once
// Builders of the jobs' private runtimes (app/private_runtime.hpp) that fail as the system may:
// with its text, or by an exception that ends the job.

#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <velmora/app/private_runtime.hpp>

namespace velmora::commands::testing {

inline app::PrivateRuntimeBuilder runtimes_failing_with(std::string text) {
    return [text]() -> std::expected<std::unique_ptr<boost::asio::io_context>, std::string> {
        return std::unexpected(text);
    };
}

inline app::PrivateRuntimeBuilder runtimes_throwing(std::string fault) {
    return [fault]() -> std::expected<std::unique_ptr<boost::asio::io_context>, std::string> {
        throw std::runtime_error(fault);
    };
}

}  // namespace velmora::commands::testing
