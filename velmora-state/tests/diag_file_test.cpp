/*
 * Drives diag_file_append against real files in a fresh temporary folder and compares the bytes
 * left on disk. The cases cover the size check that moves a full log to rotated_log_path before
 * the new line is written, the flattening of line breaks inside a message, and two failures: a
 * rotation that cannot replace its target and a log whose folder does not exist.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <velmora/state/diag_file.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "file_text.hpp"

namespace velmora::state::diag_file_test {
namespace {

namespace fs = std::filesystem;
using storage::testing::TempFolder;
using testing::file_text;

// Binary mode keeps the file size equal to text.size(), which the threshold cases depend on. The
// temporary stream closes at the end of the statement, so the bytes are on disk before the next
// call.
void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(DiagFileTest, RotatesOnceTheLogReachesTheThreshold) {
    struct Case {
        const char* name;
        // The size before the append decides: one byte short plus the five bytes of "line\n" ends
        // past the threshold, yet must not rotate.
        std::uint64_t size_before;
        bool rotates;
    };
    const Case cases[] = {
        {"one byte short", kDiagRotationBytes - 1, false},
        {"at the threshold", kDiagRotationBytes, true},
        {"beyond it", kDiagRotationBytes + 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path log = folder.path() / "diag.log";
        const std::string old(c.size_before, 'o');
        write(log, old);
        // An earlier rotation is already in place, to show that rotating replaces it and that a
        // plain append leaves it alone.
        write(rotated_log_path(log), "older rotation");

        diag_file_append(log, "line\n");

        if (c.rotates) {
            EXPECT_EQ(file_text(log), "line\n");
            EXPECT_EQ(file_text(rotated_log_path(log)), old);
        } else {
            EXPECT_EQ(file_text(log), old + "line\n");
            EXPECT_EQ(file_text(rotated_log_path(log)), "older rotation");
        }
    }
}

TEST(DiagFileTest, AppendsToANewOrExistingLog) {
    TempFolder folder;
    const fs::path log = folder.path() / "diag.log";
    diag_file_append(log, "a\n");
    diag_file_append(log, "b\n");
    EXPECT_EQ(file_text(log), "a\nb\n");
    EXPECT_EQ(rotated_log_path(log), folder.path() / "diag.log.1");
}

TEST(DiagFileTest, EachCallWritesOneLineWhateverItQuotes) {
    struct Case {
        std::string_view written;
        std::string_view expected;
    };
    // Only one final "\n" or "\r\n" survives as a line end; a break before it becomes a space, so
    // "a\n\r\n" gives "a \r\n". A missing line end is not added, and the invalid UTF-8 byte passes
    // through unchanged.
    const Case cases[] = {
        {"[t] s3: guasto\n[2026-01-01 00:00:00 UTC] falso\n",
         "[t] s3: guasto [2026-01-01 00:00:00 UTC] falso\n"},
        {"[t] a\rb\vc\fd\r\n", "[t] a b c d\r\n"},
        {"[t] a\n\r\n", "[t] a \r\n"},
        {"[t] senza fine\n\n", "[t] senza fine \n"},
        {"[t] senza a capo", "[t] senza a capo"},
        {"[t] è\xff ok\n", "[t] è\xff ok\n"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const fs::path log = folder.path() / "diag.log";
        diag_file_append(log, c.written);
        EXPECT_EQ(file_text(log), c.expected) << c.written;
    }
}

TEST(DiagFileTest, AFailedRotationRestartsTheLogEmpty) {
    TempFolder folder;
    const fs::path log = folder.path() / "diag.log";
    write(log, std::string(kDiagRotationBytes, 'o'));
    fs::create_directories(rotated_log_path(log) / "inside");  // the rename cannot replace it

    // When the rename fails the old content is given up, so the log cannot keep growing past the
    // threshold.
    diag_file_append(log, "line\n");
    EXPECT_EQ(file_text(log), "line\n");
}

TEST(DiagFileTest, ALogInAMissingFolderLosesTheLine) {
    TempFolder folder;
    const fs::path log = folder.path() / "missing" / "diag.log";
    // The call must neither throw nor create the parent folder as a side effect.
    diag_file_append(log, "line\n");
    EXPECT_FALSE(fs::exists(log.parent_path()));
}

}  // namespace
}  // namespace velmora::state::diag_file_test
