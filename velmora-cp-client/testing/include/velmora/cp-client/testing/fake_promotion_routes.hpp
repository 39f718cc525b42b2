#pragma once
// The update check and promotions routes of the fake account service:
//
//   GET  /v1/versione    the version answer set (a valid VersioneResp by default)
//   GET  /v1/ads         the manifest body set (one enabled schema-1 slot by default)
//   POST /v1/ads/event   204 for a body {"schema":1,"creative_id":S,"kind":S}, else 400
//
// None needs a token. Scripted faults of the service (RouteFault) apply to them as to any
// route; the requests themselves are in the service's request log.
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

    [[nodiscard]] std::optional<storage::testing::FakeReply> serve(
        const storage::testing::FakeRequest& request, std::string_view path) const;

  private:
    mutable std::mutex mutex_;
    std::string versione_ =  // guarded by mutex_
        R"({"ultima":"0.51.0","minima":"0.40.0","url":"https://velmora.example/scarica","nota":"novità"})";
    std::string manifest_ =  // guarded by mutex_
        R"({"schema":1,"enabled":true,"ttl_secs":600,"slots":[{"slot":"main_footer","rules":{},)"
        R"("creatives":[{"id":"c1","kind":"banner","headline":"Più spazio"}]}]})";
};

}  // namespace velmora::cp_client::testing
