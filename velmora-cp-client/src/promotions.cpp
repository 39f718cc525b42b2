/*
 * Fetches the ad manifest and reports ad events. The manifest request gathers the base URL, token,
 * HTTP client and locale, from the signed-in client if there is one, and the fetching coroutine
 * then owns it. Events are sent without a token. Endpoint errors are passed on as they are, while
 * JSON that cannot be read or built gives a store error text.
 */
#include <cstdlib>
#include <velmora/cp-client/ad_event_records.hpp>
#include <velmora/cp-client/control_plane_http_client.hpp>
#include <velmora/cp-client/endpoint_table.hpp>
#include <velmora/cp-client/promotions.hpp>
#include <velmora/cp-client/service_failure.hpp>
#include <velmora/storage/utf8_lossy.hpp>

namespace velmora::cp_client {

using storage::Result;

namespace {

constexpr std::string_view kPlatform = "windows";
constexpr std::string_view kSlots = "main_footer,interstitial";
constexpr std::uint16_t kUsedSchema = 1;

std::optional<std::string> unicode_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    const std::string_view text(value);
    // Lossy decoding alters malformed UTF-8, so any difference means the variable is unusable.
    if (storage::decode_utf8_lossy(text) != text) return std::nullopt;
    // Copied because a later change to the environment may invalidate getenv's pointer.
    return std::string(text);
}

}  // namespace

// LANG wins over LANGUAGE. A variable set to an empty text still counts as set.
std::string ads_locale() {
    if (std::optional<std::string> lang = unicode_variable("LANG")) return *lang;
    if (std::optional<std::string> language = unicode_variable("LANGUAGE")) return *language;
    return "it-IT";
}

AdsManifestRequest ads_manifest_request(const CpClient* signed_in,
                                        std::string_view configured_base_url) {
    if (signed_in != nullptr) {
        return {signed_in->base_url(), signed_in->token(), signed_in->http(), ads_locale()};
    }
    return {std::string(configured_base_url), nullptr, control_plane_http_client(), ads_locale()};
}

Task<Result<AdManifest>> fetch_ads_manifest(AdsManifestRequest request) {
    // Holds pointers into request, which is taken by value so that it survives the suspension
    // below.
    const EndpointSession session{request.base_url, request.token.get(), &request.http};
    EndpointCall call{.query_values = {request.locale, kPlatform, kSlots}};
    Result<EndpointReply> reply = co_await call_endpoint(session, EndpointId::Ads, std::move(call));
    if (!reply) co_return std::unexpected(reply.error());
    JsonResult<AdManifest> manifest = read_ad_manifest(reply->body);
    if (!manifest) co_return std::unexpected(store_error_text(kDecodeError));
    // Another schema is not an error: the caller gets a default-constructed manifest.
    if (manifest->schema != kUsedSchema) co_return AdManifest{};
    co_return std::move(*manifest);
}

// The coroutine holds only views, so the caller must keep all three texts alive until the task
// finishes.
Task<Result<void>> ads_event(std::string_view base_url, std::string_view creative_id,
                             std::string_view kind) {
    JsonResult<std::string> body =
        json_ad_event({.creative_id = std::string(creative_id), .kind = std::string(kind)});
    if (!body) co_return std::unexpected(store_error_text(kBuilderError));
    const storage::HttpClient http = control_plane_http_client();
    Result<EndpointReply> reply = co_await call_endpoint(
        {base_url, nullptr, &http}, EndpointId::AdsEvent, {.json_body = *body});
    if (!reply) co_return std::unexpected(reply.error());
    co_return Result<void>{};
}

}  // namespace velmora::cp_client
