/*
 * Checks the diagnostic lines of the mount by writing them through the trace functions and reading
 * back the text of a log set up for the test. Optional lines depend on a switch, the always lines
 * do not, and the dedup variant drops a text it has already written. File tags, which stand for a
 * path in such lines, are checked on their own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <velmora/mount/mount_trace.hpp>
#include <velmora/state/diag_log.hpp>

#include "scoped_log.hpp"

namespace velmora::mount::mount_trace_test {
namespace {

class MountTraceTest : public ::testing::Test {
  protected:
    [[nodiscard]] std::string log_text() const { return log_.text(); }

    testing::ScopedLog log_;
};

TEST_F(MountTraceTest, OptionalLinesFollowTheSwitchAndAlwaysLinesDoNot) {
    // The switch is still off here, so these two lines are dropped for good: turning it on later
    // does not bring them back.
    trace_line("unmount.total", "ms=1");
    trace("drain.rate", "chunks={}", 3);
    trace_line_always("unmount.copie_incomplete", "rimosse=1 prima=/a");
    log_.switch_optional_lines(true);
    trace("unmount.join", "ms={} read_only={}", 2, true);

    const std::string text = log_text();
    EXPECT_EQ(text.find("unmount.total"), std::string::npos);
    EXPECT_EQ(text.find("drain.rate"), std::string::npos);
    // The whole line is matched, from the UTC time stamp in brackets to the line end, since the
    // event name and the text must follow in a fixed form.
    EXPECT_TRUE(
        std::regex_search(text, std::regex(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\] )"
                                           R"(unmount\.copie_incomplete: rimosse=1 prima=/a\n)")));
    EXPECT_NE(text.find("] unmount.join: ms=2 read_only=true\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(log_.folder() / "elsewhere.log"));
}

// The comparison looks at the text alone: the second call repeats it under the same event, the
// third under another, and both are dropped. The fourth differs in its count and is written.
TEST_F(MountTraceTest, RepeatedTextIsWrittenOnceWhateverTheEvent) {
    trace_line_dedup("drain.fermo", "in_coda=64 ciphertext_non_in_cache=tutti dedup-a");
    trace_line_dedup("drain.fermo", "in_coda=64 ciphertext_non_in_cache=tutti dedup-a");
    trace_line_dedup("drain", "in_coda=64 ciphertext_non_in_cache=tutti dedup-a");
    trace_line_dedup("drain.fermo", "in_coda=4 ciphertext_non_in_cache=tutti dedup-a");

    const std::string text = log_text();
    std::size_t count = 0;
    // Counts the lines with 64 queued; the last call's "in_coda=4 " does not match this search, so
    // one hit means one written line.
    for (std::size_t at = text.find("in_coda=64"); at != std::string::npos;
         at = text.find("in_coda=64", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 1u);
    EXPECT_NE(text.find("drain.fermo: in_coda=4 "), std::string::npos);
}

TEST_F(MountTraceTest, WithoutAnApplicationDataFolderNothingIsWritten) {
    // All three variables are cleared because any one left set could still lead to a folder for
    // the log.
    log_.env().set("LOCALAPPDATA", std::nullopt);
    log_.env().set("XDG_DATA_HOME", std::nullopt);
    log_.env().set("HOME", std::nullopt);
    // The event count is compared before and after because with no folder there is no log text to
    // look at.
    const auto before = state::diag_event_count();
    trace_line_always("unmount.drain", "ms=0 leftover=3");
    EXPECT_EQ(state::diag_event_count(), before);
}

TEST(FileTag, IsStableLowerCaseAndPadded) {
    const std::string tag = file_tag("/Docs/a.txt");
    // regex_match covers the whole tag, so a hash with leading zeros must still fill eight digits.
    EXPECT_TRUE(std::regex_match(tag, std::regex("file#[0-9a-f]{8}")));
    EXPECT_EQ(file_tag("/Docs/a.txt"), tag);
    EXPECT_NE(file_tag("/Docs/b.txt"), tag);
}

}  // namespace
}  // namespace velmora::mount::mount_trace_test
