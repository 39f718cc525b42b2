/*
 * Asks the service for its version record and decodes it. fetch_versione makes one call without a
 * token, checks the status and hands the body to read_versione_resp, which runs the private field
 * table over it. Failures of the call, the status and the decoding all come back as StorageErrors.
 */
#include <velmora/cp-client/control_plane_http_client.hpp>
#include <velmora/cp-client/endpoint_table.hpp>
#include <velmora/cp-client/json_record_reader.hpp>
#include <velmora/cp-client/json_value_reader.hpp>
#include <velmora/cp-client/service_failure.hpp>
#include <velmora/cp-client/update_check.hpp>
#include <velmora/storage/http_status.hpp>

namespace velmora::cp_client {

using storage::Result;

namespace {

JsonResult<VersioneResp> versione_resp(JsonCursor& in) {
    VersioneResp out;
    const JsonField fields[] = {
        field("ultima", FieldPresence::Required, out.ultima, read_string),
        field("minima", FieldPresence::Required, out.minima, read_string),
        field("url", FieldPresence::Required, out.url, read_string),
        field("nota", FieldPresence::Defaulted, out.nota, read_string),
    };
    return read_record(in, "VersioneResp", fields, out);
}

}  // namespace

JsonResult<VersioneResp> read_versione_resp(std::span<const std::uint8_t> body) {
    return read_json_body_as(body, versione_resp);
}

Task<Result<VersioneResp>> fetch_versione(std::string_view base_url) {
    // Lives in the coroutine's frame, so the pointer given to the target below stays valid across
    // the await.
    const storage::HttpClient http = control_plane_http_client();
    Result<EndpointReply> reply =
        co_await call_endpoint({base_url, nullptr, &http}, EndpointId::Versione, {});
    if (!reply) co_return std::unexpected(reply.error());
    // A reply can arrive with an error status; checking it before decoding reports that status
    // instead of a decode error.
    if (!storage::is_success(reply->status)) {
        co_return std::unexpected(store_error_text("stato " + storage::status_text(reply->status)));
    }
    JsonResult<VersioneResp> answer = read_versione_resp(reply->body);
    if (!answer) co_return std::unexpected(store_error_text(kDecodeError));
    co_return std::move(*answer);
}

}  // namespace velmora::cp_client
