#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/service/base64.hpp>
#include <velmora/commands/service/promotion_commands.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "service_page.hpp"

namespace velmora::commands::promotion_commands_test {
namespace {

using storage::testing::run_task;
using testing::failed;
using namespace std::chrono_literals;

// What the page gets when there is nothing to show, whether the service failed or the manifest is
// switched off.
constexpr std::string_view kEmpty = R"({"enabled":false,"slots":[]})";

// Builds a creative that passes the filter as it stands. Without an asset or a target the key is
// left out altogether, not set to null.
nlohmann::json offer(std::string id, std::optional<std::string> asset = std::nullopt,
                     std::optional<std::string> target = std::nullopt) {
    nlohmann::json creative = {{"id", id},    {"kind", "banner"}, {"headline", "Più spazio"},
                               {"body", "b"}, {"cta", "Scopri"},  {"weight", 3}};
    if (asset) creative["asset_id"] = *asset;
    if (target) creative["target_url"] = *target;
    return creative;
}

// The default of 600 seconds lies inside the limits applied to the time to live, so tests that do
// not care about caching can leave it.
std::string manifest(const std::vector<nlohmann::json>& slots, std::uint64_t ttl = 600) {
    return nlohmann::json({{"schema", 1}, {"enabled", true}, {"ttl_secs", ttl}, {"slots", slots}})
        .dump();
}

// Gives just one rule, so the expected result can show what the remaining rules become when the
// manifest omits them.
nlohmann::json slot(std::string name, std::vector<nlohmann::json> creatives) {
    return {{"slot", name}, {"rules", {{"duration_secs", 8}}}, {"creatives", creatives}};
}

// Encodes the whole string by pointer and size, so NUL bytes in the image samples are included.
std::string data_url(std::string_view type, const std::string& bytes) {
    return "data:" + std::string(type) + ";base64," +
           base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "immagine";
const std::string kJpeg = "\xFF\xD8\xFF";
// The length is given because the size field holds NUL bytes. The 13th byte, "x", matters: a
// header of 12 bytes alone is not recognised as WebP.
const std::string kWebp("RIFF\x05\x00\x00\x00WEBPx", 13);

class PromotionCommandsTest : public testing::ServiceCommandsTest {
  protected:
    // A count that does not grow after a fetch means the cache answered.
    [[nodiscard]] std::size_t manifest_requests() const {
        return requests_to("GET", "/v1/ads").size();
    }

    // Uses EXPECT because gtest's fatal assertions work only in functions returning void. If the
    // call fails, the empty result is parsed instead, so the caller still gets valid JSON. The
    // ordered type keeps the keys as sent, which the dump comparisons need.
    [[nodiscard]] nlohmann::ordered_json fetch() {
        const auto answer = page.call("ads_fetch");
        EXPECT_TRUE(answer.ok) << answer.text;
        return nlohmann::ordered_json::parse(answer.ok ? answer.text : std::string(kEmpty));
    }
};

TEST_F(PromotionCommandsTest, TheManifestIsAskedForWithTheLocaleAndBothSlots) {
    const char* saved = std::getenv("LANG");
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // setenv. LANG belongs to the whole process, so it is put back, or removed if it was not set,
    // before the checks.
    const std::optional<std::string> lang =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("LANG", "en-US", 1);
    (void)fetch();
    if (lang) {
        ::setenv("LANG", lang->c_str(), 1);
    } else {
        ::unsetenv("LANG");
    }
    const auto sent = requests_to("GET", "/v1/ads");
    ASSERT_EQ(sent.size(), 1U);
    // The comma between the two slot names is percent-encoded as %2C.
    EXPECT_EQ(sent[0].target,
              "/v1/ads?locale=en-US&platform=windows&slots=main_footer%2Cinterstitial");
    EXPECT_FALSE(sent[0].headers.contains("authorization"));
}

TEST_F(PromotionCommandsTest, TheResultKeepsItsKeysInOrderAndTheCreativesThatMayShow) {
    service.promotions().set_asset("png", kPng);
    service.promotions().set_asset("jpeg", kJpeg);
    service.promotions().set_asset("webp", kWebp);
    service.promotions().set_asset("gif", "GIF89a\x01\x00\x01\x00");
    // The image limit is 512 KiB, or 524,288 bytes. This asset is one byte over it and its
    // creative is dropped; the next one meets it exactly and stays.
    service.promotions().set_asset("grande", kPng + std::string(524'289 - kPng.size(), 'x'));
    service.promotions().set_asset("al_limite", kPng + std::string(524'288 - kPng.size(), 'x'));
    // This creative has no asset. It shows that a missing asset_id is allowed, unlike an asset_id
    // the service cannot serve, and that a long headline is shortened while a blank one rules the
    // creative out.
    nlohmann::json long_headline = offer("lungo");
    long_headline["headline"] = std::string(100, 'h');
    nlohmann::json blank = offer("vuoto");
    blank["headline"] = "   ";
    nlohmann::json weightless = offer("peso0");
    weightless["weight"] = 0;
    // Ten creatives go into the footer and five come out. The GIF, the oversized image, the
    // missing asset, the blank headline and the zero weight each cost a creative its place. The
    // other slot offers just a GIF, so the slot itself disappears.
    service.promotions().set_manifest(manifest({
        slot("main_footer", {offer("p", "png", "https://velmora.example/a"),
                             offer("j", "jpeg", "http://velmora.example/b"), offer("w", "webp"),
                             offer("g", "gif"), offer("big", "grande"), offer("edge", "al_limite"),
                             offer("missing", "nessuna"), long_headline, blank, weightless}),
        slot("interstitial", {offer("g2", "gif")}),
    }));
    const auto result = fetch();
    ASSERT_EQ(result["slots"].size(), 1U) << "a slot left without creatives goes";
    EXPECT_TRUE(result["enabled"]);
    const nlohmann::ordered_json& footer = result["slots"][0];
    EXPECT_EQ(footer["slot"], "main_footer");
    // Rules missing from the manifest are written out, as null for the numbers and false for the
    // two switches, so the page finds the same keys each time.
    EXPECT_EQ(footer["rules"].dump(),
              R"({"max_per_session":null,"min_interval_secs":null,"dismissible":false,)"
              R"("duration_secs":8,"skippable_after_secs":null,"interval_minutes":null,)"
              R"("on_startup":false})");
    std::vector<std::string> ids;
    for (const auto& creative : footer["creatives"]) ids.push_back(creative["id"]);
    // The survivors keep the manifest's order, which the indexes below rely on.
    ASSERT_EQ(ids, (std::vector<std::string>{"p", "j", "w", "edge", "lungo"}));
    const auto& creatives = footer["creatives"];
    EXPECT_EQ(creatives[0].dump(),
              nlohmann::ordered_json({{"id", "p"},
                                      {"kind", "banner"},
                                      {"headline", "Più spazio"},
                                      {"body", "b"},
                                      {"cta", "Scopri"},
                                      {"image", data_url("image/png", kPng)},
                                      {"target_url", "https://velmora.example/a"},
                                      {"weight", 3}})
                  .dump());
    EXPECT_EQ(creatives[1]["image"], data_url("image/jpeg", kJpeg));
    // A plain http target is dropped, but the creative stays and can be shown without a link.
    EXPECT_TRUE(creatives[1]["target_url"].is_null());
    EXPECT_EQ(creatives[2]["image"], data_url("image/webp", kWebp));
    // 100 characters are cut to 80. With no asset the image is an empty string, not null as for a
    // missing target.
    EXPECT_EQ(creatives[4]["headline"], std::string(80, 'h'));
    EXPECT_EQ(creatives[4]["image"], "");
}

// The manifest's time to live is held between 60 seconds and 6 hours. Both limits are tested one
// second before they end, when the cache still answers, and at the exact second, when it no longer
// does.
TEST_F(PromotionCommandsTest, TheCacheHoldsForTheManifestsTimeToLive) {
    service.promotions().set_manifest(manifest({slot("main_footer", {offer("a")})}, 30));
    const auto first = fetch();
    advance(59s);
    EXPECT_EQ(fetch(), first);
    EXPECT_EQ(manifest_requests(), 1U) << "30 s is held for 60 s";
    advance(1s);
    (void)fetch();
    EXPECT_EQ(manifest_requests(), 2U);

    // The copy fetched last is still held for 60 seconds, so the clock moves 61 before the new
    // manifest is seen. That third request starts the six hours: 21,599 seconds later the cache
    // still answers, and at 21,600 the fourth request is made.
    service.promotions().set_manifest(manifest({slot("main_footer", {offer("a")})}, 100'000));
    advance(61s);
    (void)fetch();
    advance(21'599s);
    (void)fetch();
    EXPECT_EQ(manifest_requests(), 3U);
    advance(1s);
    (void)fetch();
    EXPECT_EQ(manifest_requests(), 4U) << "100,000 s is held for 6 hours";
}

TEST_F(PromotionCommandsTest, AFailureIsCachedForTwoMinutes) {
    service.script({.method = "GET", .path = "/v1/ads", .status = 500});
    EXPECT_EQ(page.call("ads_fetch"), kEmpty);
    // The service is well again before the second call, so another empty answer can only come from
    // the cache. It holds through 119 seconds and ends at 120.
    service.clear_faults();
    advance(119s);
    EXPECT_EQ(page.call("ads_fetch"), kEmpty);
    EXPECT_EQ(manifest_requests(), 1U) << "the second call makes no request";
    advance(1s);
    EXPECT_TRUE(fetch()["enabled"]);
    EXPECT_EQ(manifest_requests(), 2U);
}

TEST_F(PromotionCommandsTest, ASwitchedOffManifestIsEmptyForItsTimeToLive) {
    // A time to live of 0 is raised to the 60-second minimum, so a switched-off service is not
    // asked again on each call.
    service.promotions().set_manifest(R"({"schema":1,"enabled":false,"ttl_secs":0,"slots":[]})");
    EXPECT_EQ(page.call("ads_fetch"), kEmpty);
    advance(59s);
    EXPECT_EQ(page.call("ads_fetch"), kEmpty);
    EXPECT_EQ(manifest_requests(), 1U);
}

TEST_F(PromotionCommandsTest, AClickOpensTheCachedHttpsTargetAndIsReported) {
    // A click before any fetch does not start one: the id is simply unknown.
    EXPECT_EQ(page.call("ads_click", {{"creativeId", "p"}}),
              failed(app::i18n_error("err.promo_sconosciuta", {}, "promozione sconosciuta")))
        << "before any fetch";
    service.promotions().set_manifest(manifest(
        {slot("main_footer", {offer("p", std::nullopt, "https://velmora.example/a"),
                              offer("h", std::nullopt, "http://velmora.example/b"), offer("n")})}));
    (void)fetch();
    const auto unknown =
        failed(app::i18n_error("err.promo_sconosciuta", {}, "promozione sconosciuta"));
    // For a click, a creative whose http target was dropped, one that never had a target and an id
    // not in the manifest are alike. None of them opens anything.
    EXPECT_EQ(page.call("ads_click", {{"creativeId", "h"}}), unknown) << "its target was dropped";
    EXPECT_EQ(page.call("ads_click", {{"creativeId", "n"}}), unknown);
    EXPECT_EQ(page.call("ads_click", {{"creativeId", "zzz"}}), unknown);
    EXPECT_TRUE(opened.targets().empty());

    // 24 hours is past the longest time a manifest is held, yet the click still finds its target.
    // Expiry decides when to fetch again, not whether something already on the page can be
    // clicked.
    advance(24h);
    EXPECT_EQ(page.call("ads_click", {{"creativeId", "p"}}), "null") << "a stale cache serves";
    EXPECT_EQ(opened.targets(), (std::vector<std::string>{"https://velmora.example/a"}));
    opened.fail_next(1, "programma xdg-open non trovato nel PATH");
    EXPECT_EQ(page.call("ads_click", {{"creativeId", "p"}}), "null") << "a failed start is ignored";
    const auto events = requests_to("POST", "/v1/ads/event");
    // Two events for the two accepted clicks: the one whose program failed to start is reported
    // too, and the refused ones before are not.
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].body, R"({"schema":1,"creative_id":"p","kind":"click"})");
}

// No fetch comes first here, so an impression is reported without looking its id up in the cache.
// A 503 from the service is swallowed, but an id of the wrong type is still refused.
TEST_F(PromotionCommandsTest, AnImpressionIsReportedAndItsFailureIgnored) {
    EXPECT_EQ(page.call("ads_impression", {{"creativeId", "c1"}}), "null");
    const auto events = requests_to("POST", "/v1/ads/event");
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].body, R"({"schema":1,"creative_id":"c1","kind":"impression"})");
    service.script({.method = "POST", .path = "/v1/ads/event", .status = 503});
    EXPECT_EQ(page.call("ads_impression", {{"creativeId", "c1"}}), "null");
    EXPECT_EQ(page.call("ads_impression", {{"creativeId", 7}}),
              failed(invalid_args_text("creativeId", "ads_impression",
                                       "invalid type: integer, expected a string")));
}

TEST_F(PromotionCommandsTest, PromotionsBelongToTheSessionThatFetchedThem) {
    sign_in();
    service.promotions().set_manifest(
        manifest({slot("main_footer", {offer("p", std::nullopt, "https://velmora.example/a")})}));
    (void)fetch();
    const auto sent = requests_to("GET", "/v1/ads");
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_TRUE(sent[0].headers.at("authorization").starts_with("Bearer "));

    // The clock does not move in this test, so expiry cannot explain the new requests. Leaving the
    // session is what hides the promotions, from a click as well as from a fetch.
    sign_out();
    EXPECT_EQ(page.call("ads_click", {{"creativeId", "p"}}),
              failed(app::i18n_error("err.promo_sconosciuta", {}, "promozione sconosciuta")));
    (void)fetch();
    EXPECT_EQ(manifest_requests(), 2U) << "after sign-out the service is asked again";
    EXPECT_FALSE(requests_to("GET", "/v1/ads")[1].headers.contains("authorization"));

    // The separation works both ways: this third request shows that what was fetched while signed
    // out is not reused, and the next call shows that the new session then has a cache of its own.
    sign_in();
    (void)fetch();
    EXPECT_EQ(manifest_requests(), 3U) << "a new sign-in does not see the signed-out fetch";
    (void)fetch();
    EXPECT_EQ(manifest_requests(), 3U);
}

TEST_F(PromotionCommandsTest, AnotherStateHoldsPromotionsOfItsOwn) {
    service.promotions().set_manifest(
        manifest({slot("main_footer", {offer("p", std::nullopt, "https://velmora.example/a")})}));
    (void)fetch();
    // Shares the configuration path with the first state, so promotions kept per configuration
    // file instead of per state would show up here.
    const auto other = app::new_app_state(state->config_path, app::Session{});
    // The new state needs the recording opener as well, or the check for opened targets could not
    // notice a click that went through.
    other->open_with_default_program = opened.opener();

    // Calls the command directly, with the other state as its argument, and run_task runs it to
    // its result.
    const auto clicked = run_task(ads_click(*other, "p"));
    ASSERT_FALSE(clicked);
    EXPECT_EQ(clicked.error(),
              app::i18n_error("err.promo_sconosciuta", {}, "promozione sconosciuta"));
    EXPECT_TRUE(opened.targets().empty());
    (void)run_task(ads_fetch(*other));
    EXPECT_EQ(manifest_requests(), 2U) << "the other state asks the service itself";
}

}  // namespace
}  // namespace velmora::commands::promotion_commands_test
