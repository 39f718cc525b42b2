#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <velmora/commands/transfer/zip_add_folder.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "zip_archive_reading.hpp"

namespace velmora::commands::zip_add_folder_test {
namespace {

using testing::ArchiveUnderTest;
using ::testing::UnorderedElementsAreArray;
using testing::ZipEntries;

constexpr const char* kOutsideRefusal =
    "la cartella da archiviare non è dentro la cartella di base";

void write_bytes(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// More than one read of the walk's copy buffer, with every byte value.
std::string large_content() {
    std::string content(150'000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 256);
    return content;
}

class ZipAddFolderTest : public ::testing::Test {
  protected:
    ZipAddFolderTest() { std::filesystem::create_directory(base()); }

    [[nodiscard]] std::filesystem::path base() const { return folder_.path() / "base"; }

    struct Walked {
        std::expected<void, std::string> result;
        ZipEntries entries;
    };

    // Walks `folder` into a fresh archive, finishes it and reads it back.
    Walked walk(const std::filesystem::path& folder) {
        ArchiveUnderTest archive(folder_.path() / "archivio.zip");
        Walked walked;
        walked.result = zip_add_folder(archive.writer(), base(), folder);
        walked.entries = archive.finish_and_read();
        return walked;
    }

    // A walk expected to succeed: its entries.
    ZipEntries entries_of(const std::filesystem::path& folder) {
        Walked walked = walk(folder);
        EXPECT_TRUE(walked.result) << walked.result.error();
        return walked.entries;
    }

    // The tree the walks below take: nested folders, an empty one, files of known bytes, links
    // to a file inside and to a folder outside, and a FIFO.
    void lay_out_tree() {
        namespace fs = std::filesystem;
        write_bytes(base() / "top.txt", "in cima");
        fs::create_directories(base() / "docs" / "deep");
        fs::create_directory(base() / "empty");
        write_bytes(base() / "docs" / "one.txt", "uno");
        write_bytes(base() / "docs" / "deep" / "two.bin", large_content());
        write_bytes(base() / "docs" / "deep" / "nothing", "");
        fs::create_directory(folder_.path() / "outside");
        write_bytes(folder_.path() / "outside" / "secret.txt", "segreto");
        fs::create_symlink(base() / "top.txt", base() / "docs" / "link-to-top");
        fs::create_directory_symlink(folder_.path() / "outside", base() / "link-outside");
        ASSERT_EQ(::mkfifo((base() / "docs" / "pipe").c_str(), 0600), 0);
    }

    storage::testing::TempFolder folder_;
};

TEST_F(ZipAddFolderTest, AnEmptyFolderAddsNothingAndAnEmptySubfolderItsOwnEntry) {
    EXPECT_TRUE(entries_of(base()).empty());
    std::filesystem::create_directory(base() / "a");
    EXPECT_EQ(entries_of(base()), ZipEntries({{"a/", ""}}));
}

TEST_F(ZipAddFolderTest, ATreeComesBackWithoutItsLinksAndSpecialFiles) {
    lay_out_tree();
    const ZipEntries entries = entries_of(base());
    EXPECT_THAT(entries, UnorderedElementsAreArray(ZipEntries{
                             {"top.txt", "in cima"},
                             {"docs/", ""},
                             {"docs/one.txt", "uno"},
                             {"docs/deep/", ""},
                             {"docs/deep/two.bin", large_content()},
                             {"docs/deep/nothing", ""},
                             {"empty/", ""},
                         }));
    // A folder's entry comes before what it holds.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].first;
        const auto slash = name.find_last_of('/', name.size() - 2);
        if (slash == std::string::npos) continue;
        const std::string parent = name.substr(0, slash + 1);
        const auto at = std::ranges::find(entries, parent, &ZipEntries::value_type::first);
        EXPECT_LT(at - entries.begin(), static_cast<std::ptrdiff_t>(i)) << name;
    }
}

TEST_F(ZipAddFolderTest, AFolderInsideTheBaseIsNamedFromTheBase) {
    lay_out_tree();
    EXPECT_THAT(entries_of(base() / "docs"), UnorderedElementsAreArray(ZipEntries{
                                                 {"docs/one.txt", "uno"},
                                                 {"docs/deep/", ""},
                                                 {"docs/deep/two.bin", large_content()},
                                                 {"docs/deep/nothing", ""},
                                             }));
    // The same folder reached by a path that wanders: still inside.
    EXPECT_EQ(entries_of(base() / "docs" / ".." / "docs" / "deep").size(), 2u);
}

TEST_F(ZipAddFolderTest, AFolderOutsideTheBaseIsRefusedBeforeAnythingIsWritten) {
    lay_out_tree();
    std::filesystem::create_directory(folder_.path() / "base2");
    write_bytes(folder_.path() / "base2" / "f.txt", "x");
    for (const std::filesystem::path& folder : {
             folder_.path() / "outside", folder_.path(), base() / ".." / "outside",
             base() / "link-outside",   // a link inside the base to a folder outside it
             folder_.path() / "base2",  // a name that only begins like the base
         }) {
        const Walked walked = walk(folder);
        EXPECT_EQ(walked.result, std::unexpected(kOutsideRefusal)) << folder;
        EXPECT_TRUE(walked.entries.empty()) << folder;
    }
}

// The walk's own failures; an unexaminable folder inside the tree is in the mount tests.
TEST_F(ZipAddFolderTest, TheFirstFailureEndsTheWalkAndKeepsTheEntriesBeforeIt) {
    std::filesystem::create_directories(base() / "only" / "inner");
    write_bytes(base() / "only" / "inner" / "bad\x01name", "x");
    write_bytes(base() / "file", "x");
    const auto system_text = [](int error) {
        return std::error_code(error, std::system_category()).message();
    };
    struct Case {
        std::filesystem::path folder;
        std::string error;
        ZipEntries kept;
    };
    const Case cases[] = {
        {base() / "missing",
         "cartella da archiviare non raggiungibile: " + system_text(ENOENT),
         {}},
        {base() / "file", "lettura di una cartella non riuscita: " + system_text(ENOTDIR), {}},
        // The writer refuses the name; the folders before it stay.
        {base() / "only", "nome della voce con un carattere di controllo", {{"only/inner/", ""}}},
    };
    for (const Case& c : cases) {
        const Walked walked = walk(c.folder);
        EXPECT_EQ(walked.result, std::unexpected(c.error)) << c.folder;
        EXPECT_EQ(walked.entries, c.kept) << c.folder;
    }
}

// The kernel's fdinfo files announce a length of 0 and then give their text: to the walk, a
// file that grew while it was copied. Its entry is taken out again.
TEST_F(ZipAddFolderTest, AFileWhoseLengthChangesWhileItIsCopiedFailsTheWalk) {
    if (!std::filesystem::is_directory("/proc/self/fdinfo")) GTEST_SKIP() << "no /proc here";
    ArchiveUnderTest archive(folder_.path() / "archivio.zip");
    EXPECT_EQ(zip_add_folder(archive.writer(), "/proc/self", "/proc/self/fdinfo"),
              std::unexpected("file cambiato durante la copia"));
    EXPECT_TRUE(archive.finish_and_read().empty());
}

}  // namespace
}  // namespace velmora::commands::zip_add_folder_test
