/*
 * Checks the texts that describe files held open, by building reports by hand and comparing whole
 * strings, so no drive is needed. Two of the texts replace the path with the tag from
 * mount::file_tag, and the expected strings call the same function to stay in step with it. The
 * bullet is the exception and shows the file's real name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <velmora/commands/disks/open_file_texts.hpp>
#include <velmora/mount/mount_trace.hpp>

namespace velmora::commands::open_file_texts_test {
namespace {

// The defaults describe an ordinary file being written; a case changes just the fields it is
// about.
fs::OpenHandleReport handle(std::string path) {
    return {.path = std::move(path),
            .extension = "docx",
            .last_op = "write",
            .size = 4096,
            .since_last_write = 1,
            .since_open = 12,
            .cleaned_up = false,
            .noise = false,
            .writable = true};
}

TEST(OpenFileTextsTest, AHandleLineNamesTheFileByItsTagOnly) {
    struct Case {
        const char* name;
        fs::OpenHandleReport report;
        std::string tail;  // after the tag
    };
    // Each field takes its other or empty value at once: the missing extension must show as "-",
    // and both bracketed notes must appear in this order.
    fs::OpenHandleReport edge = handle("/Lavoro/~$lettera");
    edge.extension = "";
    edge.last_op = "?";
    edge.size = 0;
    edge.since_last_write = 0;
    edge.since_open = 7;
    edge.cleaned_up = true;
    edge.noise = true;
    edge.writable = false;
    // A line end in the extension would split one report over two lines, so "b\nc" must come out
    // as "b c".
    fs::OpenHandleReport forged = handle("/a.b\nc");
    forged.extension = "b\nc";
    forged.last_op = "set_len";
    const std::vector<Case> cases = {
        {"writing", handle("/Lavoro/lettera.docx"),
         " .docx (write aperto in scrittura, ferma da 1s, aperto da 12s, 4096 byte)"},
        {"read-only service file its program closed, without extension or note", edge,
         " .- [file di servizio] [app ha gia' chiuso] (? APERTO IN SOLA LETTURA, ferma da 0s, "
         "aperto da 7s, 0 byte)"},
        {"a line end in the name stays inside the line", forged,
         " .b c (set_len aperto in scrittura, ferma da 1s, aperto da 12s, 4096 byte)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(open_handle_line(c.report), mount::file_tag(c.report.path) + c.tail) << c.name;
    }
}

TEST(OpenFileTextsTest, ABulletNamesTheFileByItsLastComponent) {
    EXPECT_EQ(open_handle_bullet(handle("/Documenti/2024/b.txt")), "\u2022 b.txt");
    EXPECT_EQ(open_handle_bullet(handle("b.txt")), "\u2022 b.txt");
}

TEST(OpenFileTextsTest, AnOpenForWritingEntrySaysHowLongItRested) {
    const fs::OpenForWriting rested{
        .since_last_write = 4, .path = "/x/b.txt", .created_here = false};
    // A missing time means no write at all, which differs from a write 0 seconds ago. The
    // created_here flag leaves no mark on the text.
    const fs::OpenForWriting untouched{
        .since_last_write = std::nullopt, .path = "/x/b.txt", .created_here = true};
    EXPECT_EQ(open_write_entry_text(rested), mount::file_tag("/x/b.txt") + " (fermo da 4s)");
    EXPECT_EQ(open_write_entry_text(untouched), mount::file_tag("/x/b.txt") + " (mai scritto)");
    // The path has 8 characters and the tag 13.
    EXPECT_EQ(mount::file_tag("/x/b.txt").size(), 13u);
}

}  // namespace
}  // namespace velmora::commands::open_file_texts_test
