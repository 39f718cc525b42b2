#pragma once
// The update check, promotions and report routes of the fake account service:
//
//   GET  /v1/versione      the version answer set (a valid VersioneResp by default)
//   GET  /v1/ads           the manifest body set (one enabled schema-1 slot by default)
//   GET  /v1/ads/asset     the bytes set for the query's "id" (set_asset), 404 for any other
//   POST /v1/ads/event     204 for a body {"schema":1,"creative_id":S,"kind":S}, else 400
//   POST /v1/error-report  200 "{}" for a body that is one JSON object, else 400
//   POST /v1/feedback      the same
//
// None needs a token (an unknown one is refused by the service, as on every route). Scripted faults
// of the service (RouteFault) apply to them as to any route; the requests themselves are in the
// service's request log.
//
// Threads: every member may be called from any thread.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <velmora/storage/testing/fake_http_server.hpp>

namespace velmora::cp_client::testing {

class FakePromotionRoutes {
  public:
    void set_versione(std::string body);
    void set_manifest(std::string body);
    // The image served for `id`, of any size and content.
    void set_asset(std::string id, std::string bytes);

    [[nodiscard]] std::optional<storage::testing::FakeReply> serve(
        const storage::testing::FakeRequest& request, std::string_view path) const;

  private:
    mutable std::mutex mutex_;
    std::string versione_ =  // guarded by mutex_
        R"({"ultima":"0.51.0","minima":"0.40.0","url":"https://velmora.example/scarica","nota":"novità"})";
    std::map<std::string, std::string> assets_;  // guarded by mutex_
    std::string manifest_ =                      // guarded by mutex_
        R"({"schema":1,"enabled":true,"ttl_secs":600,"slots":[{"slot":"main_footer","rules":{},)"
        R"("creatives":[{"id":"c1","kind":"banner","headline":"Più spazio"}]}]})";
};

}  // namespace velmora::cp_client::testing
