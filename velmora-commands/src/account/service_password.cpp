/*
 * Runs the two rounds of an OPAQUE registration and records how far they got. One registration
 * object carries the exchange: it gives the request, takes the service's response and gives the
 * upload. Failures up to the finish call leave through failed_before_finish, and both outcomes of
 * that call carry finish_sent as true. change_everywhere reads the flag to decide whether anything
 * needs reconciling.
 */
#include "service_password.hpp"

#include <velmora/cp-client/endpoint_table.hpp>
#include <velmora/cp-client/opaque_client.hpp>
#include <velmora/cp-client/opaque_error.hpp>
#include <velmora/cp-client/service_failure.hpp>
#include <velmora/cp-client/sign_in_records.hpp>

namespace velmora::commands {
namespace {

using cp_client::EndpointId;
using storage::StorageError;

// Turns a protocol error into the StorageError that network failures already use, so callers
// handle one type.
StorageError opaque_failure(cp_client::OpaqueError error) {
    return StorageError::backend(std::string(cp_client::opaque_error_text(error)));
}

ServicePasswordAnswer failed_before_finish(StorageError error) {
    return {std::unexpected(std::move(error)), false};
}

}  // namespace

Task<ServicePasswordAnswer> register_service_password(const cp_client::CpClient& client,
                                                      std::string_view email,
                                                      std::span<const std::uint8_t> password,
                                                      const cp_client::OpaqueConfig& config) {
    // Holds bare pointers to the client's token and HTTP client, so the client must stay alive
    // through both calls.
    const cp_client::EndpointSession session{client.base_url(), client.token().get(),
                                             &client.http()};
    const auto registration =
        cp_client::OpaqueRegistrationClient::start(password, cp_client::fresh_client_randomness());
    if (!registration) co_return failed_before_finish(opaque_failure(registration.error()));
    const std::vector<std::uint8_t> request(registration->request().begin(),
                                            registration->request().end());
    const auto start_body = cp_client::json_email_request({std::string(email), request});
    if (!start_body)
        co_return failed_before_finish(cp_client::store_error_text(cp_client::kBuilderError));
    const cp_client::EndpointCall start{.json_body = *start_body};
    auto started = co_await cp_client::call_endpoint(session, EndpointId::PasswordStart, start);
    if (!started) co_return failed_before_finish(started.error());
    const auto answer = cp_client::read_register_start_resp(started->body);
    if (!answer)
        co_return failed_before_finish(cp_client::store_error_text(cp_client::kDecodeError));
    // The password is read a second time here, after a network wait, so the caller's bytes must
    // not be wiped before the await completes.
    const auto upload = registration->finish(password, answer->response, config);
    if (!upload) co_return failed_before_finish(opaque_failure(upload.error()));
    const auto finish_body = cp_client::json_email_upload(
        {std::string(email), {upload->upload.begin(), upload->upload.end()}});
    if (!finish_body)
        co_return failed_before_finish(cp_client::store_error_text(cp_client::kBuilderError));
    const cp_client::EndpointCall finish{.json_body = *finish_body};
    const auto finished =
        co_await cp_client::call_endpoint(session, EndpointId::PasswordFinish, finish);
    // True even for a plain refusal: this code does not tell one from a lost answer and leaves
    // that to the caller.
    if (!finished) co_return ServicePasswordAnswer{std::unexpected(finished.error()), true};
    co_return ServicePasswordAnswer{storage::Result<void>{}, true};
}

}  // namespace velmora::commands
