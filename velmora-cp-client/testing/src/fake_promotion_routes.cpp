/*
 * Serves a stored version body, ad manifest and ad images, and takes error reports, feedback and
 * ad events after checking only their shape. Setters and serve share one mutex, so a test can swap
 * the content between requests. Posted bodies are not kept. A request that no branch takes gives
 * nullopt, which leaves the answer to the caller.
 */
#include <algorithm>
#include <nlohmann/json.hpp>
#include <velmora/cp-client/testing/fake_promotion_routes.hpp>

namespace velmora::cp_client::testing {

using storage::testing::FakeReply;
using storage::testing::FakeRequest;

namespace {

// The text goes out unparsed, so set_versione and set_manifest can also store a malformed body to
// try a client's error handling.
FakeReply json_body(std::string body) {
    return FakeReply{200, {{"Content-Type", "application/json"}}, std::move(body)};
}

bool valid_event(const std::string& body) {
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails
    // the first test below.
    const nlohmann::json event = nlohmann::json::parse(body, nullptr, false);
    // The size test forbids extra fields: schema 1 with a string creative_id and kind passes, and
    // a fourth key fails. The object test must come first because value() throws on other types.
    return event.is_object() && event.size() == 3 && event.value("schema", nlohmann::json()) == 1 &&
           event.contains("creative_id") && event["creative_id"].is_string() &&
           event.contains("kind") && event["kind"].is_string();
}

bool one_json_object(const std::string& body) {
    return nlohmann::json::parse(body, nullptr, false).is_object();
}

// The value of "id" in the request's query, as sent.
std::optional<std::string> asset_id_of(const FakeRequest& request) {
    const std::string_view target = request.target;
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(mark + 1);
    while (!query.empty()) {
        const std::string_view pair = query.substr(0, query.find('&'));
        // The extra 1 skips the '&', and min covers the last pair, which has none. For "a=1&id=x"
        // the first round removes 4 characters and the second removes the remaining 4, not 5.
        query.remove_prefix(std::min(query.size(), pair.size() + 1));
        // Nothing is percent-decoded, so an id given to set_asset must be spelled as it appears in
        // the request. The first "id=" wins.
        if (pair.starts_with("id=")) return std::string(pair.substr(3));
    }
    return std::nullopt;
}

}  // namespace

void FakePromotionRoutes::set_asset(std::string id, std::string bytes) {
    const std::lock_guard lock(mutex_);
    assets_[std::move(id)] = std::move(bytes);
}

void FakePromotionRoutes::set_versione(std::string body) {
    const std::lock_guard lock(mutex_);
    versione_ = std::move(body);
}

void FakePromotionRoutes::set_manifest(std::string body) {
    const std::lock_guard lock(mutex_);
    manifest_ = std::move(body);
}

std::optional<FakeReply> FakePromotionRoutes::serve(const FakeRequest& request,
                                                    std::string_view path) const {
    const std::lock_guard lock(mutex_);
    if (path == "/v1/versione" && request.method == "GET") return json_body(versione_);
    if (path == "/v1/ads" && request.method == "GET") return json_body(manifest_);
    if (path == "/v1/ads/asset" && request.method == "GET") {
        const std::optional<std::string> id = asset_id_of(request);
        // A missing id is treated as an unknown one, and both give 404.
        const auto asset = id ? assets_.find(*id) : assets_.end();
        if (asset == assets_.end()) return FakeReply{404, {}, "immagine sconosciuta"};
        return FakeReply{200, {{"Content-Type", "application/octet-stream"}}, asset->second};
    }
    if ((path == "/v1/error-report" || path == "/v1/feedback") && request.method == "POST") {
        if (!one_json_object(request.body)) return FakeReply{400, {}, "corpo non valido"};
        return json_body("{}");
    }
    if (path == "/v1/ads/event" && request.method == "POST") {
        if (!valid_event(request.body)) return FakeReply{400, {}, "evento non valido"};
        return FakeReply{204, {}, ""};
    }
    return std::nullopt;
}

}  // namespace velmora::cp_client::testing
