/*
 * Drives the diagnostic report and consent commands through a page against a test service, then
 * inspects the requests that arrived and the configuration left on disk. A report joins the kept
 * log lines with an optional context line, the build's data and two ids, and has personal parts
 * replaced before it is sent. The tests cover the body, the replacement, how long the ids last,
 * the session token and the failures. The fixture's state is shared by the calls of one test, so
 * the order of calls matters where ids or the session are involved.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/build_settings.hpp>
#include <velmora/commands/service/report_ids.hpp>
#include <velmora/state/diag_log.hpp>

#include "../unchangeable_path.hpp"
#include "service_page.hpp"

namespace velmora::commands::diag_report_commands_test {
namespace {

using testing::failed;

class DiagReportCommandsTest : public testing::ServiceCommandsTest {
  protected:
    // The log's kept lines become exactly these (the log keeps its last 50).
    void fill_log(const std::vector<std::string>& lines) {
        // Padding goes in first so that it pushes out whatever the log held before. With five
        // lines, 45 fillers are written and the five end up at indexes 45 to 49, which later tests
        // rely on when they index into the report.
        const auto log = folder.path() / "diag.log";
        for (std::size_t i = lines.size(); i < state::kDiagRingLines; ++i)
            state::diag_log_line(log, "[t] riempitivo\n");
        for (const std::string& line : lines) state::diag_log_line(log, line + "\n");
    }

    // The bodies come parsed, in the order in which requests_to lists the requests.
    [[nodiscard]] std::vector<nlohmann::json> report_bodies() const {
        std::vector<nlohmann::json> bodies;
        for (const auto& request : requests_to("POST", "/v1/error-report"))
            bodies.push_back(nlohmann::json::parse(request.body));
        return bodies;
    }
};

// The body is compared as text, which also fixes its key order. Fifty log lines plus the context
// make 51 entries, so the context does not push out the oldest line.
TEST_F(DiagReportCommandsTest, AReportIsTheLogsLinesWithTheBuildAndTheIds) {
    write_config(
        [](app::Config& config) { config.install_id = "00112233445566778899aabbccddeeff"; });
    std::vector<std::string> lines;
    for (int i = 0; i < 50; ++i) lines.push_back(fmt::format("[t] riga {}", i));
    fill_log(lines);
    EXPECT_EQ(page.call("send_diag_report", {{"context", "copia fallita"}}), "null");

    std::string expected = R"({"schema":1,"app_version":"0.50.9","os":"windows","arch":"x86_64",)"
                           R"("build":"release","ts":1700000123,)"
                           R"("install_id":"00112233445566778899aabbccddeeff","incident_id":")" +
                           run_incident_id(state->service_sources) + R"(","commit":")" +
                           std::string(kBuildCommit) + R"(","lines":[)";
    // The comma after the last log line is right, because the context entry follows it.
    for (const std::string& line : lines) expected += '"' + line + "\",";
    expected += R"("errore: copia fallita"]})";
    const auto sent = requests_to("POST", "/v1/error-report");
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].body, expected);
    EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");
    // The expected body is built with this id, so its form needs a check of its own: 16 lower-case
    // hexadecimal digits.
    EXPECT_EQ(run_incident_id(state->service_sources).size(), 16U);
    EXPECT_EQ(run_incident_id(state->service_sources).find_first_not_of("0123456789abcdef"),
              std::string::npos);
}

// A null context and a missing one mean the same: no "errore:" entry is added, and the last log
// line stays last.
TEST_F(DiagReportCommandsTest, WithoutContextOnlyTheLogsLinesGo) {
    fill_log({"[t] ultima"});
    EXPECT_EQ(page.call("send_diag_report", {{"context", nullptr}}), "null");
    EXPECT_EQ(page.call("send_diag_report"), "null");
    for (const nlohmann::json& body : report_bodies()) {
        ASSERT_EQ(body["lines"].size(), 50U);
        EXPECT_EQ(body["lines"].back(), "[t] ultima");
    }
}

TEST_F(DiagReportCommandsTest, NoNameAddressOrPathOfTheUserLeavesInAReport) {
    // The samples cover an absolute and a relative path, an e-mail address, a name in guillemets,
    // a drive letter, and a path behind "file#", next to "file#12/a", which must survive. In the
    // last line the opening guillemet is the 500th character, and the expected text has no closing
    // one.
    fill_log(
        {"[t] aperto C:\\Utenti\\anna\\bilancio.xlsx e ../conti/2024.ods",
         "[t] account: accesso anna.rossi@example.com riuscito",
         "[t] montato il disco «Disco di Anna» su Z:", "[t] letto file#C:\\segreti\\x e file#12/a",
         std::string(498, 'a') + " «Foto private 2024»"});
    EXPECT_EQ(page.call("send_diag_report", {{"context", "errore su /home/anna/Documenti/x"}}),
              "null");
    const auto sent = requests_to("POST", "/v1/error-report");
    ASSERT_EQ(sent.size(), 1U);
    // Searches the raw body and not just the lines, so a leak through any other key would be found
    // too.
    for (const std::string personal : {"Utenti", "bilancio", "conti", "anna.rossi", "example.com",
                                       "Disco di Anna", "segreti", "Foto", "Documenti"}) {
        EXPECT_EQ(sent[0].body.find(personal), std::string::npos) << personal;
    }
    // The first 45 entries are filler, so the five lines start at index 45 and the context is
    // entry 50.
    const auto lines = nlohmann::json::parse(sent[0].body)["lines"];
    EXPECT_EQ(lines[45], "[t] aperto <omitted> e <omitted>");
    EXPECT_EQ(lines[46], "[t] account: accesso <omitted> riuscito");
    EXPECT_EQ(lines[48], "[t] letto <omitted> e file#12/a");
    EXPECT_EQ(lines[49], std::string(498, 'a') + " «<omitted>");
    EXPECT_EQ(lines[47], "[t] montato il disco «<omitted>» su <omitted>");
    EXPECT_EQ(lines[50], "errore: errore su <omitted>");
}

// The install id is two 64-bit draws written as 16 hexadecimal digits each: 0x1111 and 0x2222 give
// 0000000000001111 followed by 0000000000002222. The first report creates and stores it; the
// second report and the rating must reuse it.
TEST_F(DiagReportCommandsTest, ReportsAndRatingsOfOneRunShareTheirIds) {
    set_random({0x1111, 0x2222});
    EXPECT_EQ(page.call("send_diag_report"), "null");
    EXPECT_EQ(page.call("send_diag_report", {{"context", "x"}}), "null");
    EXPECT_EQ(page.call("feedback_send", {{"rating", 4}}), "null");
    const auto reports = report_bodies();
    const auto ratings = requests_to("POST", "/v1/feedback");
    ASSERT_EQ(reports.size(), 2U);
    ASSERT_EQ(ratings.size(), 1U);
    const auto rating = nlohmann::json::parse(ratings[0].body);
    const std::string install_id = config().install_id;
    EXPECT_EQ(install_id, "00000000000011110000000000002222");
    for (const nlohmann::json& body : {reports[0], reports[1], rating}) {
        EXPECT_EQ(body["incident_id"], run_incident_id(state->service_sources));
        EXPECT_EQ(body["install_id"], install_id);
    }
}

TEST_F(DiagReportCommandsTest, AConfigurationThatCannotBeWrittenGivesEachReportANewId) {
    // The configuration is written before the folder is frozen, since afterwards it could not be.
    write_config([](app::Config&) {});
    const testing::UnchangeablePath frozen(folder.path());
    if (!frozen.made()) GTEST_SKIP() << "the folder cannot be made unchangeable here";
    // Four draws serve two reports. The first uses 1 and 2; as its id could not be stored, the
    // second makes a new one from 3 and 4. The failed write does not stop a report, so both calls
    // still answer null.
    set_random({1, 2, 3, 4});
    EXPECT_EQ(page.call("send_diag_report"), "null");
    EXPECT_EQ(page.call("send_diag_report"), "null");
    const auto reports = report_bodies();
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports[0]["install_id"], "00000000000000010000000000000002");
    EXPECT_EQ(reports[1]["install_id"], "00000000000000030000000000000004");
    EXPECT_EQ(config().install_id, "");
}

TEST_F(DiagReportCommandsTest, SignedInTheTokenGoesAndA401EndsTheSession) {
    sign_in();
    EXPECT_EQ(page.call("send_diag_report"), "null");
    auto sent = requests_to("POST", "/v1/error-report");
    ASSERT_EQ(sent.size(), 1U);
    ASSERT_TRUE(sent[0].headers.contains("authorization"));
    EXPECT_TRUE(sent[0].headers.at("authorization").starts_with("Bearer "));
    // "Bearer " is 7 characters long, so a longer header means that a token follows it.
    EXPECT_GT(sent[0].headers.at("authorization").size(), 7U);

    // From here the service rejects the token. The page gets the request to sign in again instead
    // of the HTTP error, and the session is marked as expired.
    service.revoke_tokens();
    EXPECT_EQ(page.call("send_diag_report"), failed("sessione scaduta: rifai l'accesso"));
    EXPECT_TRUE(storage::session_expired());
}

// The same status means something else without a session: there is nothing to expire, so the page
// sees the plain HTTP error with its URL and the expired mark stays off.
TEST_F(DiagReportCommandsTest, SignedOutNoTokenGoesAndA401IsAnOrdinaryFailure) {
    EXPECT_EQ(page.call("send_diag_report"), "null");
    auto sent = requests_to("POST", "/v1/error-report");
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_FALSE(sent[0].headers.contains("authorization"));

    service.script({.method = "POST", .path = "/v1/error-report", .status = 401});
    const auto answer = page.call("send_diag_report");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "backend: HTTP status client error (401 Unauthorized) for url (" +
                               service.base_url() + "/v1/error-report)");
    EXPECT_FALSE(storage::session_expired());
}

TEST_F(DiagReportCommandsTest, AnUnreachableServiceIsOffline) {
    // The address points at a loopback port where no server is expected, so the connection itself
    // fails and no HTTP status exists to report.
    write_config([](app::Config& config) { config.cp_url_override = "http://127.0.0.1:9"; });
    EXPECT_EQ(page.call("send_diag_report"), failed("offline: server non raggiungibile"));
}

// Matching is exact, so another case or a trailing space is refused and the stored choice stays as
// it was. "unset" can be chosen as well, and is then stored as that word.
TEST_F(DiagReportCommandsTest, TheConsentIsOneOfThreeExactModes) {
    EXPECT_EQ(page.call("diag_consent_get"), R"("unset")");
    const auto refused =
        failed(app::i18n_error("err.consenso_non_valido", {}, "Modalità di consenso non valida."));
    for (const std::string mode : {"Auto", "AUTO", "auto ", "", "sempre"}) {
        EXPECT_EQ(page.call("diag_consent_set", {{"mode", mode}}), refused) << mode;
    }
    EXPECT_EQ(config().diag_consent, "");
    EXPECT_EQ(page.call("diag_consent_set", {{"mode", "manual"}}), "null");
    EXPECT_EQ(page.call("diag_consent_get"), R"("manual")");
    EXPECT_EQ(page.call("diag_consent_set", {{"mode", "unset"}}), "null");
    EXPECT_EQ(config().diag_consent, "unset");
    // The check is made on setting, not on reading: a value already in the file is handed back
    // unchanged even if it is none of the modes.
    write_config([](app::Config& config) { config.diag_consent = "Qualcosa"; });
    EXPECT_EQ(page.call("diag_consent_get"), R"("Qualcosa")");
}

// Unlike a report, which goes out even when its id cannot be saved, a consent exists only to be
// stored, so the failed write is the answer.
TEST_F(DiagReportCommandsTest, AConsentThatCannotBeWrittenGivesTheSystemsText) {
    const testing::UnchangeablePath frozen(folder.path());
    if (!frozen.made()) GTEST_SKIP() << "the folder cannot be made unchangeable here";
    const auto answer = page.call("diag_consent_set", {{"mode", "auto"}});
    EXPECT_EQ(answer, failed(frozen.expected_os_error()));
    EXPECT_EQ(config().diag_consent, "");
}

}  // namespace
}  // namespace velmora::commands::diag_report_commands_test
