/*
 * Checks which folder contents make `is_space_dir` answer yes. A table pairs each layout with the
 * expected answer, and one loop builds and tests them in turn.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <velmora/app/space_move_mark.hpp>
#include <velmora/commands/local_files/local_folders.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::commands::local_folders_test {
namespace {

namespace stdfs = std::filesystem;

// The stream is a temporary, closed at the end of the statement, so the file is on disk on return.
void make_file(const stdfs::path& path) {
    std::ofstream(path) << "x";
}

TEST(LocalFoldersTest, ASpaceFolderHasAnAccountACatalogOrAFolderOfDisks) {
    struct Case {
        const char* name;
        std::function<void(const stdfs::path&)> make;
        bool space;
    };
    const std::vector<Case> cases = {
        {"empty", [](const stdfs::path&) {}, false},
        {"a file named account", [](const stdfs::path& at) { make_file(at / "account"); }, true},
        {"a folder named account",
         [](const stdfs::path& at) { stdfs::create_directory(at / "account"); }, true},
        {"a catalog", [](const stdfs::path& at) { make_file(at / "catalog"); }, true},
        {"a folder named disks",
         [](const stdfs::path& at) { stdfs::create_directory(at / "disks"); }, true},
        {"only a file named disks", [](const stdfs::path& at) { make_file(at / "disks"); }, false},
        {"other things", [](const stdfs::path& at) { make_file(at / "account.bak"); }, false},
        {"the copies of a move cut short",
         [](const stdfs::path& at) {
             // An account alone would make this a space, as in the second case; the mark must
             // outweigh it.
             make_file(at / "account");
             make_file(at / app::kSpaceMoveMark);
         },
         false},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so that no earlier "account" or "catalog" can turn a later
        // answer to true.
        const storage::testing::TempFolder folder;
        c.make(folder.path());
        EXPECT_EQ(is_space_dir(folder.path()), c.space) << c.name;
    }
    // A path that does not exist gives a plain false, not an exception.
    EXPECT_FALSE(is_space_dir("/nessuna/cartella/così"));
}

}  // namespace
}  // namespace velmora::commands::local_folders_test
