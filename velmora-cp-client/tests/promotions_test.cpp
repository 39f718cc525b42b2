/*
 * Checks how the client chooses a locale, fetches the ad manifest and reports ad events. Requests
 * go to a fake account service, whose log shows the target, headers and body sent and whose
 * scripted faults supply the answers to be judged. The environment and the session expiry are
 * process-wide, so the tests put the first back and reset the second.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <velmora/cp-client/promotions.hpp>
#include <velmora/cp-client/service_failure.hpp>
#include <velmora/storage/session_expiry.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "signed_in_service.hpp"

namespace velmora::cp_client::promotions_test {
namespace {

using storage::Result;
using storage::StorageError;
using storage::StorageErrorKind;
using storage::testing::run_task;
using testing::RouteFault;

// Sets or clears LANG and LANGUAGE for one test and puts them back after it.
class LocaleVariables {
  public:
    LocaleVariables(const char* lang, const char* language) {
        for (const char* name : {"LANG", "LANGUAGE"}) {
            // The text is copied, because a later setenv may invalidate the pointer getenv gave.
            // An unset variable is saved as nullopt, distinct from an empty one, so that the
            // destructor can restore either.
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        set("LANG", lang);
        set("LANGUAGE", language);
    }
    ~LocaleVariables() {
        for (const auto& [name, value] : saved_)
            set(name.c_str(), value ? value->c_str() : nullptr);
    }

  private:
    // Null removes the variable instead of emptying it; the locale test depends on the difference.
    static void set(const char* name, const char* value) {
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Promotions, TheManifestLocaleIsLangThenLanguageThenItalian) {
    // A variable counts when it is set and valid UTF-8, even if empty: LANG "" gives "" and does
    // not fall through to "fr". The bytes "\xff\xfe" and a lone "\xc3" are not UTF-8, so they are
    // passed over as if unset.
    const struct {
        const char* lang;
        const char* language;
        const char* locale;
    } cases[] = {
        {"en_GB.UTF-8", "fr", "en_GB.UTF-8"},
        {"", "fr", ""},
        {nullptr, "fr", "fr"},
        {"\xff\xfe", "fr", "fr"},
        {nullptr, nullptr, "it-IT"},
        {"\xc3", "\xc3", "it-IT"},
    };
    for (const auto& c : cases) {
        // It needs a name to live until the end of the row; an unnamed temporary would restore the
        // environment before ads_locale() reads it.
        const LocaleVariables variables(c.lang, c.language);
        EXPECT_EQ(ads_locale(), c.locale) << (c.lang ? c.lang : "(unset)");
    }
}

TEST(Promotions, TheManifestRequestGoesSignedInOrNotAsTheSessionHasIt) {
    const LocaleVariables variables("de_DE.UTF-8", nullptr);
    SignedInService fixture;
    ASSERT_TRUE(run_task(
        fetch_ads_manifest(ads_manifest_request(fixture.client.get(), "https://ignorato"))));
    const storage::testing::FakeRequest signed_in = fixture.service.requests().back();
    // The comma between the slots is percent-encoded as %2C, while the locale goes in with its dot
    // and underscore unchanged.
    EXPECT_EQ(signed_in.target,
              "/v1/ads?locale=de_DE.UTF-8&platform=windows&slots=main_footer%2Cinterstitial");
    EXPECT_EQ(signed_in.headers.at("authorization"),
              "Bearer " + std::string(fixture.client->token()->view()));

    // With a null client the address argument is used, and the request carries no token.
    const Result<AdManifest> anonymous =
        run_task(fetch_ads_manifest(ads_manifest_request(nullptr, fixture.service.base_url())));
    ASSERT_TRUE(anonymous);
    EXPECT_TRUE(anonymous->enabled);
    EXPECT_EQ(anonymous->slots[0].creatives[0].id, "c1");
    EXPECT_FALSE(fixture.service.requests().back().headers.contains("authorization"));
}

TEST(Promotions, FetchAnswersAreJudgedWithoutTouchingTheSession) {
    SignedInService fixture;
    const AdManifest empty{};
    // An unknown schema, 0 or 2 here, gives an empty manifest, not an error, even though the
    // answer says enabled. An empty body, missing fields and the failing statuses give Backend,
    // the 401 included.
    const struct {
        const char* name;
        unsigned status;
        std::string body;
        std::optional<AdManifest> expected;  // else Backend
    } cases[] = {
        {"schema 2", 200, R"({"schema":2,"enabled":true,"ttl_secs":60,"slots":[]})", empty},
        {"schema 0", 200, R"({"schema":0,"enabled":true,"ttl_secs":60,"slots":[]})", empty},
        {"schema 1", 200, R"({"schema":1,"enabled":true,"ttl_secs":60,"slots":[]})",
         AdManifest{1, true, 60, {}}},
        {"empty body", 200, "", std::nullopt},
        {"not a manifest", 200, R"({"schema":1})", std::nullopt},
        {"401", 401, "", std::nullopt},
        {"404", 404, "", std::nullopt},
        {"500", 500, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with fresh session state and its own single fault, so the checks at the
        // end see the effect of this answer alone.
        storage::reset_session_state();
        fixture.service.clear_faults();
        fixture.service.script(RouteFault{.method = "GET",
                                          .path = "/v1/ads",
                                          .status = c.status,
                                          .body = c.body,
                                          .session_expires = "1900000000"});
        const Result<AdManifest> result =
            run_task(fetch_ads_manifest(ads_manifest_request(fixture.client.get(), "")));
        if (c.expected) {
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_EQ(*result, *c.expected);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, StorageErrorKind::Backend);
        }
        // Each scripted answer carried an expiry of 1900000000, and one was a 401. Neither may
        // reach the session state: fetching ads must not mark the user's session as expired or
        // move its expiry.
        EXPECT_FALSE(storage::session_expired());
        EXPECT_EQ(storage::session_expiry(), std::nullopt);
    }
    // No answer at all is reported as offline, kept apart from the Backend error of a bad answer.
    const Result<AdManifest> refused =
        run_task(fetch_ads_manifest(ads_manifest_request(nullptr, closed_base_url())));
    EXPECT_EQ(refused, std::unexpected(StorageError::offline()));
}

TEST(Promotions, AnEventIsOneCompactBodyOnItsOwnClient) {
    testing::FakeAccountService service;
    ASSERT_TRUE(run_task(ads_event(service.base_url(), "c1", "impression")));
    // An empty creative id is sent as it is, not refused or left out.
    ASSERT_TRUE(run_task(ads_event(service.base_url(), "", "click")));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/ads/event");
    EXPECT_EQ(requests[0].body, R"({"schema":1,"creative_id":"c1","kind":"impression"})");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_FALSE(requests[0].headers.contains("authorization"));
    EXPECT_EQ(requests[1].body, R"({"schema":1,"creative_id":"","kind":"click"})");

    // Success depends on the status and not on the body: "qualsiasi" is not JSON and is accepted
    // with a 200.
    const struct {
        unsigned status;
        const char* body;
        bool accepted;
    } answers[] = {{200, "qualsiasi", true}, {204, "", true}, {500, "", false}, {401, "", false}};
    for (const auto& [status, body, accepted] : answers) {
        service.clear_faults();
        service.script(
            RouteFault{.method = "POST", .path = "/v1/ads/event", .status = status, .body = body});
        const Result<void> sent = run_task(ads_event(service.base_url(), "c1", "click"));
        EXPECT_EQ(sent.has_value(), accepted) << status;
        if (!accepted) {
            EXPECT_EQ(sent.error().kind, StorageErrorKind::Backend) << status;
        }
    }
    EXPECT_EQ(run_task(ads_event(closed_base_url(), "c1", "click")),
              std::unexpected(StorageError::offline()));
}

}  // namespace
}  // namespace velmora::cp_client::promotions_test
