/*
 * Withdraws this computer's trusted-device entry at the account service and deletes the local one.
 * With no local file for the e-mail nothing happens; otherwise the service is tried within
 * kRevokeDeadline and the local secret is then forgotten whatever came of it. Failures travel up
 * as texts and end in the log, so the caller gets no result.
 */
#include "this_device_revocation.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <expected>
#include <filesystem>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/trusted_device.hpp>
#include <velmora/cp-client/device_records.hpp>

#include "client_endpoint.hpp"

namespace velmora::commands {
namespace {

using cp_client::EndpointId;
using Outcome = std::expected<void, std::string>;

// Holds the client by shared pointer, so it stays alive through both requests even if its other
// owners let go of it.
Task<Outcome> revoke_at_service(std::shared_ptr<const cp_client::CpClient> client) {
    auto listed = co_await call_on(*client, EndpointId::Devices, cp_client::EndpointCall{});
    if (!listed) co_return std::unexpected(listed.error().message());
    auto devices = cp_client::read_dispositivi_resp(listed->body);
    if (!devices) {
        co_return std::unexpected(cp_client::store_error_text(cp_client::kDecodeError).message());
    }
    // The service's own `corrente` flag picks the entry. Without a flagged one nothing is deleted,
    // rather than risking another computer's entry.
    const auto own = std::ranges::find_if(devices->dispositivi,
                                          [](const auto& device) { return device.corrente; });
    if (own == devices->dispositivi.end()) {
        co_return std::unexpected(std::string("il servizio non indica questo computer"));
    }
    cp_client::EndpointCall call{.query_values = {own->id}};
    auto revoked = co_await call_on(*client, EndpointId::DeviceDelete, std::move(call));
    if (!revoked) co_return std::unexpected(revoked.error().message());
    co_return Outcome{};
}

Task<Outcome> revoke_within_deadline(std::shared_ptr<const cp_client::CpClient> client) {
    using namespace boost::asio::experimental::awaitable_operators;
    // Counts as a failed revocation, so the local secret is still deleted.
    if (!client) co_return std::unexpected(std::string("nessuna connessione al servizio"));
    boost::asio::steady_timer deadline(co_await boost::asio::this_coro::executor, kRevokeDeadline);
    // The first to finish cancels the other: index 0 is the service's outcome, index 1 the timer.
    // After a timeout the delete may still have reached the service.
    auto outcome = co_await (revoke_at_service(std::move(client)) ||
                             deadline.async_wait(boost::asio::use_awaitable));
    if (outcome.index() == 1) co_return std::unexpected(std::string("nessuna risposta in tempo"));
    co_return std::get<0>(std::move(outcome));
}

}  // namespace

Task<void> revoke_this_device(std::shared_ptr<const cp_client::CpClient> client,
                              std::string email) {
    std::error_code ignored;
    // With the error code a check that fails reads as false, the same as no file, and nothing is
    // thrown.
    if (!std::filesystem::exists(app::trusted_device_path(email), ignored)) co_return;
    const Outcome revoked = co_await revoke_within_deadline(std::move(client));
    app::forget_trusted_device(email);
    if (!revoked) {
        app::log_timing("mfa.dispositivo: revoca non inviata al servizio (" + revoked.error() +
                        "); il segreto di questo computer è stato eliminato");
    }
}

}  // namespace velmora::commands
