/*
 * Exercises the writing of files to paths the user picks: which paths are refused, and what the
 * folder holds after a success, a failure or a killed process. Most tests write through
 * `write_user_file` and then list the whole folder, so a stray temporary is noticed as well as
 * wrong content. The crash test drives `UserFileWriter` directly to stop halfway, and the last
 * test reaches the same rules through the coroutine job.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <velmora/commands/local_files/user_file_write.hpp>
#include <velmora/engine/export_leftovers.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::commands::user_file_write_test {
namespace {

namespace stdfs = std::filesystem;

// The span only borrows the characters, so the text must outlive its use; the tests pass literals,
// which live for the whole program.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string content_of(const stdfs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Directory iteration has no fixed order, so the names are sorted to make comparisons and indexes
// stable.
std::vector<stdfs::path> entries_of(const stdfs::path& folder) {
    std::vector<stdfs::path> names;
    for (const auto& entry : stdfs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

class UserFileWriteTest : public ::testing::Test {
  protected:
    storage::testing::TempFolder folder_;
};

// The refused paths are relative, have a "." or ".." part, or name no file, as with a trailing
// slash. All get the same text.
TEST_F(UserFileWriteTest, OnlyAnAbsoluteFilePathWithoutDotPartsIsTaken) {
    const std::string root = folder_.path().string();
    const std::vector<std::string> refused = {
        "versione.txt",
        "sub/versione.txt",
        root + "/../versione.txt",
        root + "/./versione.txt",
        root + "/sub/..",
        root + "/",
        "",
    };
    for (const std::string& target : refused) {
        const auto written = write_user_file(target, bytes_of("x"), FileAccess::Shared);
        ASSERT_FALSE(written) << target;
        EXPECT_EQ(written.error(), kInvalidTargetText) << target;
    }
    EXPECT_TRUE(entries_of(folder_.path()).empty()) << "nothing was written anywhere";
    // The "/../" target would have landed in the parent of the test folder, which the listing
    // above cannot see.
    EXPECT_FALSE(stdfs::exists(folder_.path().parent_path() / "versione.txt"));
}

TEST_F(UserFileWriteTest, AFileIsWrittenOrReplacedWholeAndNothingElseStays) {
    const stdfs::path target = folder_.path() / "chiave.txt";
    ASSERT_TRUE(write_user_file(target, bytes_of("prima"), FileAccess::Shared));
    // The second write changes both content and access, so the checks below cover a replacement of
    // an existing shared file by an owner-only one.
    ASSERT_TRUE(write_user_file(target, bytes_of("seconda"), FileAccess::OwnerOnly));
    EXPECT_EQ(content_of(target), "seconda");
    EXPECT_EQ(entries_of(folder_.path()), std::vector<stdfs::path>{"chiave.txt"});
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "an owner-only file stays the user's";
    // The mark belongs to unfinished temporaries. If it stayed on a finished file, a cleanup could
    // take the user's file for a leftover.
    EXPECT_FALSE(engine::carries_export_mark(target));
}

// A write cut by a crash leaves its temporary noted and marked: the next start removes it, and
// the target keeps its old content.
TEST_F(UserFileWriteTest, ATemporaryACrashLeftGoesAtTheNextStart) {
    // The "fast" style forks and runs the statement directly in the child, which therefore works
    // in the same `folder_` as the parent.
    GTEST_FLAG_SET(death_test_style, "fast");
    const stdfs::path target = folder_.path() / "versione.txt";
    std::ofstream(target) << "vecchia";
    const stdfs::path record = folder_.path() / "esportazioni_incomplete";
    // SIGKILL cannot be caught and runs no destructors, so the writer has no chance to remove its
    // temporary. If opening or appending fails, the child exits with 1 instead and the death test
    // fails. The record is set up only in the child, leaving the parent's process untouched.
    EXPECT_EXIT(
        {
            engine::keep_export_record(record);
            auto writer = UserFileWriter::open(target, FileAccess::Shared);
            if (writer && writer->append(bytes_of("nuo"))) ::raise(SIGKILL);
            std::exit(1);
        },
        ::testing::KilledBySignal(SIGKILL), "");

    const std::vector<stdfs::path> left = entries_of(folder_.path());
    ASSERT_EQ(left.size(), 3u);  // the temporary, the record, the target
    // Index 0 relies on the temporary's name sorting before "esportazioni_incomplete" and
    // "versione.txt"; a new naming scheme must keep that or change this lookup.
    const stdfs::path temporary = folder_.path() / left[0];
    EXPECT_TRUE(engine::carries_export_mark(temporary));
    // The record holds the full path ended by a NUL byte, which cannot occur inside a path, so any
    // file name can be noted unambiguously.
    EXPECT_EQ(content_of(record), temporary.string() + '\0');
    engine::remove_export_leftovers(record);
    // The cleanup removes the record too, not just the temporary it names.
    EXPECT_EQ(entries_of(folder_.path()), std::vector<stdfs::path>{"versione.txt"});
    EXPECT_EQ(content_of(target), "vecchia");
}

// Following the link would overwrite "altrove.txt". The new file must take the place of the link
// itself, leaving a regular file at "link.txt" and the old text elsewhere.
TEST_F(UserFileWriteTest, ALinkAtTheTargetIsReplacedNotFollowed) {
    const stdfs::path elsewhere = folder_.path() / "altrove.txt";
    std::ofstream(elsewhere) << "intatto";
    const stdfs::path target = folder_.path() / "link.txt";
    stdfs::create_symlink(elsewhere, target);
    ASSERT_TRUE(write_user_file(target, bytes_of("nuovo"), FileAccess::Shared));
    EXPECT_FALSE(stdfs::is_symlink(target));
    EXPECT_EQ(content_of(target), "nuovo");
    EXPECT_EQ(content_of(elsewhere), "intatto");
}

TEST_F(UserFileWriteTest, AFailedReplaceLeavesTheTargetAndNoTemporaryFile) {
    // A folder with something in it cannot be replaced by a file, which makes the last step of the
    // write fail after the content is ready. The temporary must then be removed.
    const stdfs::path target = folder_.path() / "cartella";
    stdfs::create_directory(target);
    std::ofstream(target / "dentro.txt") << "resta";
    const auto written = write_user_file(target, bytes_of("x"), FileAccess::Shared);
    ASSERT_FALSE(written);
    EXPECT_FALSE(written.error().empty());
    EXPECT_EQ(entries_of(folder_.path()), std::vector<stdfs::path>{"cartella"});
    EXPECT_EQ(content_of(target / "dentro.txt"), "resta");

    const auto unreachable =
        write_user_file(folder_.path() / "manca" / "x.txt", bytes_of("x"), FileAccess::Shared);
    ASSERT_FALSE(unreachable);
    // The system's own text for the missing parent folder is passed on, and that folder is not
    // created.
    EXPECT_EQ(unreachable.error(), "No such file or directory");
}

TEST_F(UserFileWriteTest, TheTextFileJobWritesTheTextForTheUserAlone) {
    boost::asio::thread_pool runtime(1);
    boost::asio::thread_pool blocking(1);
    const stdfs::path target = folder_.path() / "recupero.txt";
    const auto written = boost::asio::co_spawn(
                             runtime, write_text_file_job(blocking.get_executor(), target, "K-1\n"),
                             boost::asio::use_future)
                             .get();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(content_of(target), "K-1\n");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The job takes no access argument, so owner-only is its fixed choice: 0600 lets the owner
    // read and write and gives nobody else anything.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const auto refused =
        boost::asio::co_spawn(runtime,
                              write_text_file_job(blocking.get_executor(), "relativo.txt", "K"),
                              boost::asio::use_future)
            .get();
    // This result has one level only: a refused path arrives as the same error that
    // `write_user_file` gives.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kInvalidTargetText);
}

}  // namespace
}  // namespace velmora::commands::user_file_write_test
