#pragma once
// The promotions requests: the manifest and the report of an impression or a click.
//
// ads_manifest_request builds the manifest request the way the promotions command sends it:
// GET base + "/v1/ads?locale=L&platform=windows&slots=main_footer%2Cinterstitial", where L is
// LANG when it is set and valid UTF-8 (empty included), else LANGUAGE on the same terms, else
// "it-IT". With a signed-in client it goes to that client's address with its token and HTTP
// client; without one to the configured address, on a new control_plane_http_client, with no
// Authorization header.
//
// fetch_ads_manifest sends it under a 5 s time-out: a failure before any reply is Offline or
// Backend (service_failure.hpp); a status from 400 to 599 is Backend, 401 included, and the
// session cells are never touched; a body that broke off or is not a manifest (ads_manifest.hpp)
// is Backend. A manifest of any schema but 1 gives the empty manifest (schema 0, disabled, ttl 0,
// no slots), which is not a failure.
//
// ads_event POSTs {"schema":1,"creative_id":ID,"kind":KIND} to base + "/v1/ads/event" on a new
// HTTP client for each report, 5 s, no token; 400 to 599 is Backend, anything else success,
// the body unread. The kind is sent as given.
//
// Texts are borrowed until the await completes.

#include <memory>
#include <string>
#include <string_view>
#include <velmora/cp-client/ads_manifest.hpp>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/types/task.hpp>

namespace velmora::cp_client {

struct AdsManifestRequest {
    std::string base_url;
    std::shared_ptr<const crypto::LockedText> token;  // null: no Authorization header
    storage::HttpClient http;
    std::string locale;
};

// LANG, then LANGUAGE, else "it-IT".
[[nodiscard]] std::string ads_locale();

[[nodiscard]] AdsManifestRequest ads_manifest_request(const CpClient* signed_in,
                                                      std::string_view configured_base_url);

[[nodiscard]] Task<storage::Result<AdManifest>> fetch_ads_manifest(AdsManifestRequest request);

[[nodiscard]] Task<storage::Result<void>> ads_event(std::string_view base_url,
                                                    std::string_view creative_id,
                                                    std::string_view kind);

}  // namespace velmora::cp_client
