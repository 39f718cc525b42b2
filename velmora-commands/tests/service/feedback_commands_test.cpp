/*
 * Exercises the rating prompt and the sending of ratings through the page, with the random draws,
 * the configuration and the service's answers set by each test. Whether to prompt depends on a
 * sampled rate, on an opt-out and on the version last rated. Dismissing with "never" stores the
 * opt-out, and a successful rating stores the version, so the other two commands steer later
 * prompts through the configuration. A failure must leave those stored values alone.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include <velmora/app/user_error.hpp>

#include "../unchangeable_path.hpp"
#include "service_page.hpp"

namespace velmora::commands::feedback_commands_test {
namespace {

using testing::failed;

// Draws whose samples lie just below and just above 0.15.
constexpr std::uint64_t kSampleBelowDefault = 2'516'582ULL << 8;
// 0.15 * 2^24 is 2516582.4, so 2516582 is the last step below the rate and 2516583 the first above
// it. The shift moves the step into the upper 24 of the low 32 bits: 2516583 * 256 / 2^32 is about
// 0.15000004.
constexpr std::uint64_t kSampleAboveDefault = 2'516'583ULL << 8;

class FeedbackCommandsTest : public testing::ServiceCommandsTest {};

TEST_F(FeedbackCommandsTest, ThePromptFollowsTheRateTheOptOutAndTheLastRatedVersion) {
    struct Case {
        const char* name;
        std::optional<float> rate;
        bool optout;
        std::string last_version;
        std::uint64_t draw;
        std::string answer;
    };
    // The first two rows fix the edges. At rate 1 even the largest 32-bit draw prompts, and at
    // rate 0 even a draw of 0 does not, so the sample must be strictly below the rate. The opt-out
    // and rated-version rows use rate 1 and draw 0, which would prompt otherwise, so the null can
    // only come from the field under test.
    const std::vector<Case> cases = {
        {"rate 1", 1.0F, false, "", UINT32_MAX, R"("0.50.9")"},
        {"rate 0", 0.0F, false, "", 0, "null"},
        {"default rate, sample below", std::nullopt, false, "", kSampleBelowDefault, R"("0.50.9")"},
        {"default rate, sample above", std::nullopt, false, "", kSampleAboveDefault, "null"},
        {"only the low 32 bits count", std::nullopt, false, "",
         0xFFFF'FFFF'0000'0000ULL | kSampleBelowDefault, R"("0.50.9")"},
        {"opted out", 1.0F, true, "", 0, "null"},
        {"this version rated", 1.0F, false, "0.50.9", 0, "null"},
        {"an older version rated", 1.0F, false, "0.50.8", 0, R"("0.50.9")"},
    };
    for (const Case& c : cases) {
        // Sets the three fields on each round, so nothing carries over from the case before.
        write_config([&](app::Config& config) {
            config.feedback_survey_rate = c.rate;
            config.feedback_optout = c.optout;
            config.feedback_last_version = c.last_version;
        });
        set_random({c.draw});
        EXPECT_EQ(page.call("feedback_should_prompt"), c.answer) << c.name;
    }
}

// An unknown kind is no error: the page gets null, as for "later", and the opt-out stays off.
TEST_F(FeedbackCommandsTest, OnlyNeverSpelledExactlyOptsOut) {
    for (const std::string kind : {"later", "Never", "NEVER", "never ", ""}) {
        EXPECT_EQ(page.call("feedback_dismiss", {{"kind", kind}}), "null") << kind;
        EXPECT_FALSE(config().feedback_optout) << kind;
    }
    EXPECT_EQ(page.call("feedback_dismiss", {{"kind", "never"}}), "null");
    EXPECT_TRUE(config().feedback_optout);
    // With rate 1 sampling cannot be what holds the prompt back, which leaves the opt-out.
    write_config([](app::Config& config) {
        config.feedback_optout = true;
        config.feedback_survey_rate = 1.0F;
    });
    EXPECT_EQ(page.call("feedback_should_prompt"), "null");
}

TEST_F(FeedbackCommandsTest, ANeverThatCannotBeWrittenGivesTheSystemsTextAndNumber) {
    const testing::UnchangeablePath frozen(folder.path());
    if (!frozen.made()) GTEST_SKIP() << "the folder cannot be made unchangeable here";
    // "later" succeeds even in a frozen folder, so it must not depend on a write; "never" does,
    // and reports the system's error.
    EXPECT_EQ(page.call("feedback_dismiss", {{"kind", "later"}}), "null");
    EXPECT_EQ(page.call("feedback_dismiss", {{"kind", "never"}}),
              failed(frozen.expected_os_error()));
    EXPECT_FALSE(config().feedback_optout);
}

// The refusals come from two places. 0 and 6 are valid bytes and fail the range check with a
// translated message; 2.5, 300 and "5" do not fit the u8 argument, whose largest value is 255, and
// get the argument error instead.
TEST_F(FeedbackCommandsTest, ARatingOutsideOneToFiveIsRefusedAndNothingGoes) {
    const auto refused =
        failed(app::i18n_error("err.voto_non_valido", {}, "Voto non valido (atteso 1-5)."));
    EXPECT_EQ(page.call("feedback_send", {{"rating", 0}}), refused);
    EXPECT_EQ(page.call("feedback_send", {{"rating", 6}}), refused);
    EXPECT_EQ(page.call("feedback_send", {{"rating", 2.5}}),
              failed(invalid_args_text("rating", "feedback_send",
                                       "invalid type: floating point, expected u8")));
    EXPECT_EQ(page.call("feedback_send", {{"rating", 300}}),
              failed(invalid_args_text("rating", "feedback_send",
                                       "invalid value: integer, expected u8")));
    EXPECT_EQ(
        page.call("feedback_send", {{"rating", "5"}}),
        failed(invalid_args_text("rating", "feedback_send", "invalid type: string, expected u8")));
    EXPECT_TRUE(requests_to("POST", "/v1/feedback").empty());
    EXPECT_EQ(config().feedback_last_version, "");
}

TEST_F(FeedbackCommandsTest, ARatingGoesWholeAndOnlyASuccessMarksTheVersionRated) {
    write_config([](app::Config& config) {
        config.install_id = "ffeeddccbbaa99887766554433221100";
        config.feedback_survey_rate = 1.0F;
    });
    // The first send fails with a 503. The version must not count as rated then, so the prompt
    // still comes and the user can try again.
    service.script({.method = "POST", .path = "/v1/feedback", .status = 503});
    const auto failed_send = page.call("feedback_send", {{"rating", 5}});
    EXPECT_FALSE(failed_send.ok);
    EXPECT_TRUE(failed_send.text.starts_with("backend: HTTP status server error (503"))
        << failed_send.text;
    EXPECT_EQ(config().feedback_last_version, "");
    EXPECT_EQ(page.call("feedback_should_prompt"), R"("0.50.9")");

    service.clear_faults();
    EXPECT_EQ(page.call("feedback_send", {{"rating", 5}}), "null");
    const auto sent = requests_to("POST", "/v1/feedback");
    // The failed attempt reached the service as well, so the successful one is the second request,
    // at index 1.
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[1].body, R"({"schema":1,"app_version":"0.50.9","rating":5,"ts":1700000123,)"
                            R"("install_id":"ffeeddccbbaa99887766554433221100","incident_id":")" +
                                run_incident_id(state->service_sources) + R"("})");
    EXPECT_EQ(sent[1].headers.at("content-type"), "application/json");
    EXPECT_FALSE(sent[1].headers.contains("authorization"));
    EXPECT_EQ(config().feedback_last_version, "0.50.9");
    // The rate is still 1, so it is the stored version that silences the prompt.
    EXPECT_EQ(page.call("feedback_should_prompt"), "null");
}

TEST_F(FeedbackCommandsTest, SignedInARatingCarriesTheToken) {
    sign_in();
    EXPECT_EQ(page.call("feedback_send", {{"rating", 1}}), "null");
    const auto sent = requests_to("POST", "/v1/feedback");
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_TRUE(sent[0].headers.at("authorization").starts_with("Bearer "));
    // A rating that cannot reach the service gives the same offline text as a diagnostic report.
    write_config([](app::Config& config) { config.cp_url_override = "http://127.0.0.1:9"; });
    sign_out();
    EXPECT_EQ(page.call("feedback_send", {{"rating", 1}}),
              failed("offline: server non raggiungibile"));
}

}  // namespace
}  // namespace velmora::commands::feedback_commands_test
