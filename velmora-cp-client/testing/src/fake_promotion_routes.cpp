#include <nlohmann/json.hpp>
#include <velmora/cp-client/testing/fake_promotion_routes.hpp>

namespace velmora::cp_client::testing {

using storage::testing::FakeReply;
using storage::testing::FakeRequest;

namespace {

FakeReply json_body(std::string body) {
    return FakeReply{200, {{"Content-Type", "application/json"}}, std::move(body)};
}

bool valid_event(const std::string& body) {
    const nlohmann::json event = nlohmann::json::parse(body, nullptr, false);
    return event.is_object() && event.size() == 3 && event.value("schema", nlohmann::json()) == 1 &&
           event.contains("creative_id") && event["creative_id"].is_string() &&
           event.contains("kind") && event["kind"].is_string();
}

}  // namespace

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
    if (path == "/v1/ads/event" && request.method == "POST") {
        if (!valid_event(request.body)) return FakeReply{400, {}, "evento non valido"};
        return FakeReply{204, {}, ""};
    }
    return std::nullopt;
}

}  // namespace velmora::cp_client::testing
