/*
 * Proves a second factor to the service in three steps: it fetches a challenge, has a passkey
 * answer it and sends the assertion back. The first failure ends the run with that step's text,
 * and success carries no value.
 */
#include <velmora/app/passkey_jobs.hpp>
#include <velmora/commands/account/mfa_step_up.hpp>
#include <velmora/cp-client/second_factor_records.hpp>
#include <velmora/cp-client/service_failure.hpp>

#include "client_endpoint.hpp"

namespace velmora::commands {

using cp_client::EndpointId;

Task<std::expected<void, std::string>> mfa_step_up(const cp_client::CpClient& client,
                                                   boost::asio::any_io_executor blocking_pool) {
    auto start_body = cp_client::json_ticket({std::nullopt});
    auto started =
        co_await call_with_body(client, EndpointId::MfaAssertStartStepUp, std::move(start_body));
    if (!started) co_return std::unexpected(started.error().message());
    auto options = cp_client::read_mfa_assert_start_resp(started->body);
    if (!options) {
        co_return std::unexpected(cp_client::store_error_text(cp_client::kDecodeError).message());
    }
    // Given the blocking pool because the ceremony can hold its thread until the user answers the
    // prompt.
    auto assertion =
        co_await app::passkey_assert_job(std::move(blocking_pool), std::move(options->sfida));
    if (!assertion) co_return std::unexpected(assertion.error());
    // The ticket from the start reply goes back with the assertion, which ties the two calls
    // together.
    auto finish_body =
        cp_client::json_mfa_assert_finish({options->ticket, std::move(*assertion), ""});
    auto finished =
        co_await call_with_body(client, EndpointId::MfaAssertFinishStepUp, std::move(finish_body));
    if (!finished) co_return std::unexpected(finished.error().message());
    co_return std::expected<void, std::string>{};
}

}  // namespace velmora::commands
