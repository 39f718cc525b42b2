/*
 * Exercises DiagLog, which writes lines to files and keeps a short in-memory tail with a running
 * count. Lines sent through log_line are written whatever the switch says, while log_if_enabled
 * and account_line obey it; the switch combines an environment variable, a setting and a permanent
 * stop. Most tests use a fixture with its own DiagLog and temporary folder, and the last one
 * checks the instance shared by the free functions.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <velmora/state/diag_log.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "file_text.hpp"

namespace velmora::state::diag_log_test {
namespace {

namespace fs = std::filesystem;
using storage::testing::TempFolder;
using testing::digits_as_nines;
using testing::file_text;
using storage::testing::ScopedEnv;

// Gives each test a fresh DiagLog, an unset debug variable and an account log inside the temporary
// folder. Tests then change env_ as needed, and DiagLog must notice those changes after
// construction, because diag_ already exists when they are made.
class DiagLogTest : public ::testing::Test {
  protected:
    DiagLogTest() {
        env_.set("VELMORA_DBG_LOG", std::nullopt);
        // Without this redirect, account lines would go to the default path taken from the real
        // environment.
        env_.set("VELMORA_DIAG_FILE", (folder_.path() / "account.log").string());
    }

    [[nodiscard]] std::string contents(const char* name) const {
        return file_text(folder_.path() / name);
    }

    ScopedEnv env_;
    TempFolder folder_;
    // Initialised from folder_, so it has to stay declared after it.
    fs::path log_ = folder_.path() / "diag.log";
    DiagLog diag_;
};

TEST_F(DiagLogTest, TheEnvironmentDecidesBeforeTheSetting) {
    struct Case {
        std::optional<std::string> variable;
        bool setting;
        bool enabled;
    };
    // Only "0" and "off", in any letter case, switch the log off. The match is exact: "00",
    // "false" and " off" with its space all switch it on. An unset variable or one that is not
    // valid UTF-8 leaves the choice to the setting.
    const Case cases[] = {
        {"0", true, false},     {"off", true, false},         {"OFF", true, false},
        {"oFf", true, false},   {"00", false, true},          {"false", false, true},
        {" off", false, true},  {"off ", false, true},        {"", false, true},
        {"1", false, true},     {std::nullopt, false, false}, {std::nullopt, true, true},
        {"\xff", false, false}, {"\xff", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} with setting {}", c.variable.value_or("<unset>"), c.setting));
        env_.set("VELMORA_DBG_LOG", c.variable);
        diag_.set_debug_log_setting(c.setting);
        EXPECT_EQ(diag_.debug_log_enabled(), c.enabled);
    }
}

TEST_F(DiagLogTest, StopTurnsVerboseLinesOffForGood) {
    env_.set("VELMORA_DBG_LOG", "1");
    diag_.set_debug_log_setting(true);
    EXPECT_FALSE(diag_.debug_log_stopped());
    // Both the variable and the setting ask for verbose lines at this point, so the silence that
    // follows can only come from the stop.
    diag_.stop_debug_log();
    EXPECT_TRUE(diag_.debug_log_stopped());
    EXPECT_FALSE(diag_.debug_log_enabled());
    diag_.log_if_enabled(log_, "verbose\n");
    diag_.account_line("unlock", "ok");
    EXPECT_EQ(contents("diag.log"), "");
    EXPECT_EQ(contents("account.log"), "");
}

TEST_F(DiagLogTest, AlwaysLinesIgnoreTheSwitchVerboseLinesFollowIt) {
    env_.set("VELMORA_DBG_LOG", "off");
    diag_.log_line(log_, "[t] always\n");
    diag_.log_if_enabled(log_, "[t] verbose\n");
    diag_.account_line("unlock", "ok");
    EXPECT_EQ(contents("diag.log"), "[t] always\n");
    EXPECT_EQ(contents("account.log"), "");

    // The variable is read again on later calls, so the same DiagLog starts writing verbose lines
    // without being rebuilt.
    env_.set("VELMORA_DBG_LOG", "1");
    diag_.log_if_enabled(log_, "[t] verbose\n");
    diag_.account_line("unlock", "ok detail");
    EXPECT_EQ(contents("diag.log"), "[t] always\n[t] verbose\n");
    // Masking the digits makes the check independent of the clock while still fixing the shape of
    // the timestamp.
    EXPECT_EQ(digits_as_nines(contents("account.log")),
              "[9999-99-99 99:99:99 UTC] account: unlock ok detail\n");

    // Only the always line is counted and kept.
    EXPECT_EQ(diag_.event_count(), 1u);
    EXPECT_EQ(diag_.tail(), std::vector<std::string>{"[t] always"});
}

TEST_F(DiagLogTest, TheRingKeepsTheLastFiftyLinesTrimmed) {
    for (int i = 0; i < 51; ++i) diag_.log_line(log_, fmt::format("line {}\n", i));
    std::vector<std::string> expected;
    for (int i = 1; i < 51; ++i) expected.push_back(fmt::format("line {}", i));
    EXPECT_EQ(diag_.tail(), expected);
    EXPECT_EQ(diag_.event_count(), 51u);

    // The kept copy is cleaned for display: trailing white space goes, including the ideographic
    // space U+3000, and the invalid byte becomes U+FFFD. The file receives the original bytes.
    diag_.log_line(log_, "bad \xff \t\u3000\r\n");
    EXPECT_EQ(diag_.tail().back(), "bad \uFFFD");
    EXPECT_TRUE(contents("diag.log").ends_with("bad \xff \t\u3000\r\n"));
}

TEST_F(DiagLogTest, AnAccountLineWithNoPathGoesToTheErrorStream) {
    env_.set("VELMORA_DBG_LOG", "1");
    // The override and the three variables behind the default path must all be unset, otherwise a
    // path would still be found and nothing would reach the error stream.
    for (const char* name : {"VELMORA_DIAG_FILE", "LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) {
        env_.set(name, std::nullopt);
    }
    ::testing::internal::CaptureStderr();
    diag_.account_line("restore", "backup");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(printed.ends_with("] account: restore backup\n")) << printed;
}

TEST_F(DiagLogTest, AnAccountLineGoesToTheDefaultPathWithoutAnOverride) {
    env_.set("VELMORA_DBG_LOG", "1");
    env_.set("VELMORA_DIAG_FILE", std::nullopt);
    env_.set("LOCALAPPDATA", folder_.path().string());
    // Created up front because appending to a log in a missing folder loses the line.
    fs::create_directory(folder_.path() / "Velmora");
    diag_.account_line("create", "local");
    EXPECT_TRUE(contents("Velmora/velmora-diag.log").ends_with("] account: create local\n"));
}

TEST_F(DiagLogTest, ConcurrentWritersLoseNoLine) {
    constexpr int kThreads = 8;
    constexpr int kLines = 100;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) diag_.log_line(log_, fmt::format("{} {}\n", t, i));
        });
    }
    // Joining first ensures that all 800 writes are finished before the count, the ring and the
    // file are read.
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(diag_.event_count(), std::uint64_t{kThreads * kLines});
    EXPECT_EQ(diag_.tail().size(), kDiagRingLines);

    std::istringstream file(contents("diag.log"));
    int lines = 0;
    for (std::string line; std::getline(file, line); ++lines) {
        // Thread numbers run from 0 to 7 and line numbers from 0 to 99, so an intact line masks to
        // "9 9" or "9 99". Two lines mixed together would give another shape.
        EXPECT_TRUE(digits_as_nines(line) == "9 9" || digits_as_nines(line) == "9 99") << line;
    }
    EXPECT_EQ(lines, kThreads * kLines);
}

TEST(DiagLogProcessTest, TheFreeFunctionsShareOneInstance) {
    TempFolder folder;
    // The shared instance may already hold events from elsewhere in this process, so the check
    // measures the increase and not the total.
    const std::uint64_t before = diag_event_count();
    diag_log_line(folder.path() / "diag.log", "process line\n");
    EXPECT_EQ(diag_event_count(), before + 1);
    EXPECT_EQ(diag_log_tail().back(), "process line");
    EXPECT_EQ(&DiagLog::process(), &DiagLog::process());
}

}  // namespace
}  // namespace velmora::state::diag_log_test
