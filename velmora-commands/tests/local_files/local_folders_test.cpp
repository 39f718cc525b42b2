#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <velmora/commands/local_files/local_folders.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::commands::local_folders_test {
namespace {

namespace stdfs = std::filesystem;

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
    };
    for (const Case& c : cases) {
        const storage::testing::TempFolder folder;
        c.make(folder.path());
        EXPECT_EQ(is_space_dir(folder.path()), c.space) << c.name;
    }
    EXPECT_FALSE(is_space_dir("/nessuna/cartella/così"));
}

TEST(LocalFoldersTest, RemovingAPathTakesAFolderWholeAFileAloneAndALinkNotItsTarget) {
    const storage::testing::TempFolder folder;
    const stdfs::path tree = folder.path() / "albero";
    stdfs::create_directories(tree / "a" / "b");
    make_file(tree / "a" / "b" / "c.txt");
    const stdfs::path file = folder.path() / "file.txt";
    make_file(file);
    const stdfs::path kept = folder.path() / "tenuta";
    stdfs::create_directory(kept);
    make_file(kept / "dentro.txt");
    const stdfs::path link = folder.path() / "collegamento";
    stdfs::create_directory_symlink(kept, link);

    for (const stdfs::path& path : {tree, file, link, folder.path() / "mancante"}) {
        remove_path(path);
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(path))) << path;
    }
    EXPECT_TRUE(stdfs::exists(kept / "dentro.txt")) << "a link's target stays";
}

}  // namespace
}  // namespace velmora::commands::local_folders_test
