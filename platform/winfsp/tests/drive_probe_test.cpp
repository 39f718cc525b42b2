/*
 * Checks when a drive letter counts as taken, using plain files, folders and links in place of
 * real mounts. Each row of a table lays out a mount root in a temporary folder of its own, then
 * names the letter to probe and the expected answer. The rule the rows pin down is that only a
 * missing entry or a real folder is free, and whatever cannot be examined is taken.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <velmora/winfsp/drive_probe.hpp>

namespace velmora::winfsp::drive_probe_test {
namespace {

namespace fs = std::filesystem;

// Owns one temporary folder and removes it with its contents. Copying is disabled because two
// owners would delete the same folder.
class ProbeFolder {
  public:
    ProbeFolder() {
        std::string pattern = (fs::temp_directory_path() / "velmora-probe-XXXXXX").string();
        // mkdtemp fills in the X characters in place, so the pattern holds the real name
        // afterwards. On failure the path stays empty, which the test checks before using it.
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ProbeFolder() {
        std::error_code ignored;
        // The error code overload keeps a failed removal from throwing out of the destructor.
        // Links are removed as links, so their targets are not followed.
        fs::remove_all(path_, ignored);
    }
    ProbeFolder(const ProbeFolder&) = delete;
    ProbeFolder& operator=(const ProbeFolder&) = delete;

    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

TEST(DriveProbe, OnlyAMissingOrPlainFolderIsFree) {
    struct Case {
        const char* what;
        // Lays out the mount root inside the test's folder and answers the root to probe.
        std::function<fs::path(const fs::path&)> lay_out;
        std::u16string_view letter;
        bool taken;
    };
    // Creates the root and returns it, so the rows can append the letter's folder in one
    // expression.
    const auto root_in = [](const fs::path& folder) {
        fs::create_directory(folder / "root");
        return folder / "root";
    };
    // The letter is matched without regard to case: "x:" finds the file X. A link is fine on the
    // way to the root but not as the letter's own entry, where even a link to a folder makes it
    // taken.
    const Case cases[] = {
        {"no root yet", [](const fs::path& folder) { return folder / "none"; }, u"X:", false},
        {"no folder", root_in, u"X:", false},
        {"an empty folder left behind",
         [&](const fs::path& folder) {
             fs::create_directory(root_in(folder) / "X");
             return folder / "root";
         },
         u"X:", false},
        {"a folder with a file left in it",
         [&](const fs::path& folder) {
             fs::create_directory(root_in(folder) / "X");
             std::ofstream(folder / "root" / "X" / "left.txt") << "x";
             return folder / "root";
         },
         u"x:", false},
        {"a root reached through a link",
         [&](const fs::path& folder) {
             fs::create_directory(root_in(folder) / "X");
             fs::create_directory_symlink(folder / "root", folder / "link");
             return folder / "link";
         },
         u"X:", false},
        {"a file",
         [&](const fs::path& folder) {
             std::ofstream(root_in(folder) / "X") << "x";
             return folder / "root";
         },
         u"X:", true},
        {"a file, asked in lower case",
         [&](const fs::path& folder) {
             std::ofstream(root_in(folder) / "X") << "x";
             return folder / "root";
         },
         u"x:", true},
        {"a link to a folder",
         [&](const fs::path& folder) {
             fs::create_directory(folder / "elsewhere");
             fs::create_directory_symlink(folder / "elsewhere", root_in(folder) / "X");
             return folder / "root";
         },
         u"X:", true},
        {"a dangling link",
         [&](const fs::path& folder) {
             fs::create_directory_symlink(folder / "gone", root_in(folder) / "X");
             return folder / "root";
         },
         u"X:", true},
        {"a root that is a file (the folder cannot be examined)",
         [](const fs::path& folder) {
             // The path root/X then runs through a file, so looking it up fails with an error
             // other than a plain absence.
             std::ofstream(folder / "root") << "x";
             return folder / "root";
         },
         u"X:", true},
        {"not a drive letter", root_in, u"X", true},
        {"not a letter", root_in, u"1:", true},
    };
    // A fresh folder for each row keeps one layout from affecting the next.
    for (const Case& c : cases) {
        ProbeFolder folder;
        // With an empty path the layouts would be created in the working directory.
        ASSERT_FALSE(folder.path().empty());
        const fs::path root = c.lay_out(folder.path());
        EXPECT_EQ(drive_taken(root, c.letter), c.taken) << c.what;
    }
}

}  // namespace
}  // namespace velmora::winfsp::drive_probe_test
