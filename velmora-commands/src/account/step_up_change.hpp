#pragma once
// A change the account service may want a fresh second factor for (a 403, StepUp): sent once;
// after a 403 the step-up runs and the change is sent once more. A failed request gives its
// StorageError's text, a failed step-up its own text; a second 403 right after a successful
// step-up is a failure too, "backend: " and that 403's status text for `url`, so the caller
// never takes a refused change for a done one.

#include <boost/asio/any_io_executor.hpp>
#include <expected>
#include <string>
#include <velmora/commands/account/mfa_step_up.hpp>
#include <velmora/cp-client/mfa_settings.hpp>
#include <velmora/cp-client/service_failure.hpp>

namespace velmora::commands {

// `change` gives a fresh Task<storage::Result<cp_client::StepUp>> at each call.
template <class Change>
Task<std::expected<void, std::string>> change_with_step_up(
    const cp_client::CpClient& client, boost::asio::any_io_executor blocking_pool, Change change,
    std::string url) {
    auto first_send = change();
    auto first = co_await std::move(first_send);
    if (!first) co_return std::unexpected(first.error().message());
    if (!first->step_up_required) co_return std::expected<void, std::string>{};
    auto stepped = co_await mfa_step_up(client, std::move(blocking_pool));
    if (!stepped) co_return std::unexpected(stepped.error());
    auto second_send = change();
    auto second = co_await std::move(second_send);
    if (!second) co_return std::unexpected(second.error().message());
    if (second->step_up_required) {
        constexpr std::uint16_t kStepUpStatus = 403;
        co_return std::unexpected(
            cp_client::store_error_text(cp_client::status_error_text(kStepUpStatus, "", url))
                .message());
    }
    co_return std::expected<void, std::string>{};
}

}  // namespace velmora::commands
