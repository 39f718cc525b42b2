/*
 * Drives the update check and the download command from the page down to a fake account service,
 * and compares the exact text that comes back. Each test sets the service's answer or a fault,
 * writes the configuration, calls the command and looks at the reply and at the recorded starts of
 * the default program. The two commands treat trouble differently: the check turns every failure
 * tried here into the up-to-date notice, while the download command reports an error.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/service/update_commands.hpp>
#include <velmora/commands/service/update_notice.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "service_page.hpp"

namespace velmora::commands::update_commands_test {
namespace {

using testing::Answer;
using testing::failed;
using namespace std::chrono_literals;

// Notices are compared as text, so the order of the keys matters as much as their values.
constexpr std::string_view kUpToDate = R"({"stato":"aggiornata","versione":"","url":"","nota":""})";

class UpdateCommandsTest : public testing::ServiceCommandsTest {};

TEST(UpdateNoticeTest, TheUpToDateNoticeHasFourEmptyTexts) {
    EXPECT_EQ(serialize_update_notice(update_up_to_date()), kUpToDate);
}

TEST_F(UpdateCommandsTest, TheNoticeFollowsTheAnswerAndThePostponedVersion) {
    struct Case {
        const char* name;
        std::string answer;
        std::string postponed;
        std::string notice;
    };
    // Spliced into the answers as raw text, so a row can leave out a field or hold something that
    // is not JSON.
    const std::string url = R"("url":"https://velmora.example/scarica")";
    // The running version is 0.50.9 in these rows. Postponing hides a version only when it equals
    // the latest one, and never a mandatory update: with minimum 0.51.0 the notice is
    // "obbligatoria" even though 0.51.0 was postponed. A blank address or latest version wins over
    // the minimum, as with minimum 0.60.0. An empty minimum means none, but a missing or null one
    // makes the whole answer unusable.
    const std::vector<Case> cases = {
        {"a newer version", R"({"ultima":"0.50.10","minima":"0.1.0",)" + url + R"(,"nota":"n"})",
         "",
         R"({"stato":"disponibile","versione":"0.50.10","url":"https://velmora.example/scarica","nota":"n"})"},
        {"the running version", R"({"ultima":"0.50.9","minima":"0.1.0",)" + url + "}", "",
         std::string(kUpToDate)},
        {"an older version", R"({"ultima":"0.49.0","minima":"",)" + url + "}", "",
         std::string(kUpToDate)},
        {"the newer version postponed", R"({"ultima":"0.51.0","minima":"0.1.0",)" + url + "}",
         "0.51.0", std::string(kUpToDate)},
        {"an older version postponed", R"({"ultima":"0.51.0","minima":"0.1.0",)" + url + "}",
         "0.50.9",
         R"({"stato":"disponibile","versione":"0.51.0","url":"https://velmora.example/scarica","nota":""})"},
        {"below the minimum, whatever was postponed",
         R"({"ultima":"0.50.9","minima":"0.51.0",)" + url + R"(,"nota":"x"})", "0.51.0",
         R"({"stato":"obbligatoria","versione":"0.50.9","url":"https://velmora.example/scarica","nota":"x"})"},
        {"a minimum with a tag", R"({"ultima":" 0.51.0 ","minima":"0.51.0-beta",)" + url + "}", "",
         R"({"stato":"obbligatoria","versione":" 0.51.0 ","url":"https://velmora.example/scarica","nota":""})"},
        {"a minimum of blanks", R"({"ultima":"0.51.0","minima":"   ",)" + url + "}", "",
         R"({"stato":"disponibile","versione":"0.51.0","url":"https://velmora.example/scarica","nota":""})"},
        {"an empty address", R"({"ultima":"0.51.0","minima":"","url":""})", "",
         std::string(kUpToDate)},
        {"an address of blanks", R"({"ultima":"0.51.0","minima":"0.60.0","url":"  "})", "",
         std::string(kUpToDate)},
        {"a blank latest version", R"({"ultima":" ","minima":"0.60.0",)" + url + "}", "",
         std::string(kUpToDate)},
        {"no minimum", R"({"ultima":"0.51.0",)" + url + "}", "", std::string(kUpToDate)},
        {"a null minimum", R"({"ultima":"0.51.0","minima":null,)" + url + "}", "",
         std::string(kUpToDate)},
        {"no JSON at all", "versione 0.51.0", "", std::string(kUpToDate)},
    };
    for (const Case& c : cases) {
        service.promotions().set_versione(c.answer);
        // write_config starts from the default configuration each time, so a version postponed in
        // one row does not carry over to the next.
        write_config([&](app::Config& config) { config.versione_rimandata = c.postponed; });
        EXPECT_EQ(page.call("controlla_aggiornamento"), c.notice) << c.name;
    }
}

TEST_F(UpdateCommandsTest, AFailedCheckIsSilentlyUpToDate) {
    service.script({.method = "GET", .path = "/v1/versione", .status = 500});
    EXPECT_EQ(page.call("controlla_aggiornamento"), kUpToDate);
    // The change runs after the fixture has put in the fake service's address, so this address
    // replaces it and the request finds no server.
    write_config([](app::Config& config) { config.cp_url_override = "http://127.0.0.1:9"; });
    EXPECT_EQ(page.call("controlla_aggiornamento"), kUpToDate);
}

TEST_F(UpdateCommandsTest, AServiceThatStallsPastTheTimeOutIsUpToDate) {
    // Called directly: the page's own wait for an answer is shorter than the check's 5 s.
    service.script({.method = "GET", .path = "/v1/versione", .delay = 6s});
    const auto started = std::chrono::steady_clock::now();
    const UpdateNotice notice = storage::testing::run_task(check_for_update(state->config_path));
    EXPECT_EQ(serialize_update_notice(notice), kUpToDate);
    // The bound lies between the 5 s limit and the 6 s delay, so waiting for the late answer would
    // fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5900ms);
}

TEST_F(UpdateCommandsTest, TheDownloadPageOpensTheTrimmedHttpsAddressAlone) {
    struct Case {
        std::string url;
        std::string opened;
    };
    const std::vector<Case> cases = {
        {" https://x ", "https://x"},
        {"\thttps://velmora.example/scarica?v=0.51.0\n",
         "https://velmora.example/scarica?v=0.51.0"},
        {"https://", "https://"},
    };
    for (const Case& c : cases) {
        // The latest version equals the running one here: the page opens whether or not there is
        // an update. Building the answer with dump() escapes the tab and the line feed, which raw
        // JSON text may not contain.
        service.promotions().set_versione(
            nlohmann::json({{"ultima", "0.50.9"}, {"minima", ""}, {"url", c.url}}).dump());
        // The recorder keeps the targets of earlier rows, so each row checks for exactly one more.
        const std::size_t before = opened.targets().size();
        EXPECT_EQ(page.call("apri_pagina_download"), "null") << c.url;
        const auto targets = opened.targets();
        ASSERT_EQ(targets.size(), before + 1) << c.url;
        EXPECT_EQ(targets.back(), c.opened);
    }
}

TEST_F(UpdateCommandsTest, AnAddressThatIsNotHttpsOpensNothing) {
    const Answer refused = failed(app::i18n_error("err.download.url_non_valido", {},
                                                  "L'indirizzo di download non è valido."));
    // The match is exact: capitals are refused, and so is "https:/", one slash short. After
    // trimming, the blank address is the same as the empty one.
    for (const std::string url : {"http://x", "HTTPS://x", "Https://x", "https:/", "", "   ",
                                  "javascript:alert(1)", "file:///etc/passwd"}) {
        service.promotions().set_versione(
            nlohmann::json({{"ultima", "0.51.0"}, {"minima", ""}, {"url", url}}).dump());
        EXPECT_EQ(page.call("apri_pagina_download"), refused) << url;
    }
    // Targets add up over the rows, so one look at the end covers them all.
    EXPECT_TRUE(opened.targets().empty());
}

TEST_F(UpdateCommandsTest, AFailedRequestGivesTheStorageTextAndOpensNothing) {
    service.script({.method = "GET", .path = "/v1/versione", .status = 503});
    EXPECT_EQ(page.call("apri_pagina_download"), failed("backend: stato 503 Service Unavailable"));
    // Removes the scripted 503 so that the next request gets the answer set below.
    service.clear_faults();
    // Without "minima" the answer cannot be decoded. The check passes over this silently, but here
    // it is an error.
    service.promotions().set_versione(R"({"ultima":"0.51.0","url":"https://x"})");
    EXPECT_EQ(page.call("apri_pagina_download"), failed("backend: error decoding response body"));
    write_config([](app::Config& config) { config.cp_url_override = "http://127.0.0.1:9"; });
    EXPECT_EQ(page.call("apri_pagina_download"), failed("offline: server non raggiungibile"));
    EXPECT_TRUE(opened.targets().empty());
}

TEST_F(UpdateCommandsTest, AFailedStartIsASystemErrorOrTheExpiredSession) {
    opened.fail_next(1, "programma xdg-open non trovato nel PATH");
    EXPECT_EQ(page.call("apri_pagina_download"),
              failed(app::system_error("programma xdg-open non trovato nel PATH")));
    // From here a failed start is reported as the expired session, and the system's own text is
    // dropped. The fixture resets this state before and after each test, so it does not reach the
    // others.
    storage::mark_session_expired();
    opened.fail_next(1, "Permission denied");
    EXPECT_EQ(page.call("apri_pagina_download"),
              failed(app::i18n_error("err.sessione.scaduta", {},
                                     "La sessione è scaduta. Rifai l'accesso.")));
}

}  // namespace
}  // namespace velmora::commands::update_commands_test
