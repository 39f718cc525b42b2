/*
 * Checks what creating and opening files by path does on a mounted disk: which refusal wins when
 * several apply, what a new handle and its table entry hold, and how kept versions are opened by
 * id. Calls go through MountedDisk, while with_state lets the tests look at the handles and the
 * file table behind them. The VersionsFolder fixture first records one earlier version of a file,
 * and its tests rely on the id saved at that point.
 */
#include <gtest/gtest.h>

#include <string>
#include <velmora/fs/file_flush.hpp>
#include <velmora/fs/open_handles.hpp>
#include <velmora/fs/versions_path.hpp>
#include <velmora/state/file_versions.hpp>
#include <velmora/state/hex_text.hpp>

#include "fs_fixtures.hpp"
#include "mounted_disk.hpp"

namespace velmora::fs::file_open_test {
namespace {

using testing::MountedDisk;

std::string error_text(const FsResult<std::uint64_t>& result) {
    return result ? "ok" : fs_error_text(result.error());
}

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores.
struct CreateCase {
    const char* name;
    const char* path;
    bool read_only;
    const char* expected;  // "ok", or the error text
};

class CreateChecks : public ::testing::TestWithParam<CreateCase> {};

// A disk holding the file /exists and the folder /folder.
TEST_P(CreateChecks, StopAtTheFirstThatApplies) {
    // The entries are made before mounting, because the disk is then moved into the state and a
    // read-only one would refuse them.
    state::OpenDisk disk = testing::new_disk();
    ASSERT_TRUE(disk.fat.fat_update_node("/exists", {.chunks = {}, .size = 0, .completo = true}));
    ASSERT_TRUE(disk.fat.fat_create_at_path("/folder"));
    MountedDisk mounted(GetParam().read_only ? fs_state_new_read_only(std::move(disk))
                                             : fs_state_new(std::move(disk)));
    EXPECT_EQ(error_text(mounted.create(GetParam().path)), GetParam().expected);
}

const std::string kVersionFile =
    std::string(kVersionsFolderPath) + "/" + std::string(64, 'a') + "/x";

// Rows that break two rules fix the order of the checks: /$Recycle.Bin/x is "percorso in sola
// lettura" on a read-only disk but "percorso di sistema rifiutato" on a writable one, so read-only
// is tested first. The rows in other letter case show that the versions folder and existing names
// match regardless of case.
INSTANTIATE_TEST_SUITE_P(
    Table, CreateChecks,
    ::testing::Values(
        CreateCase{"read_only_first", "/$Recycle.Bin/x", true, "percorso in sola lettura"},
        CreateCase{"read_only_new_name", "/new.txt", true, "percorso in sola lettura"},
        CreateCase{"versions_folder", "/.velmora-versioni", false, "percorso in sola lettura"},
        CreateCase{"version_id_folder", "/.Velmora-Versioni/abc", false,
                   "percorso in sola lettura"},
        CreateCase{"system_folder", "/$Recycle.Bin/x", false, "percorso di sistema rifiutato"},
        CreateCase{"system_volume_information", "/System Volume Information", false,
                   "percorso di sistema rifiutato"},
        CreateCase{"thumbnail_over_nothing", "/Desktop.INI", false, "ok"},
        CreateCase{"existing_file", "/exists", false, "core: fat: esiste già"},
        CreateCase{"existing_file_other_case", "/EXISTS", false, "core: fat: esiste già"},
        CreateCase{"existing_folder", "/folder", false, "core: fat: esiste già"},
        CreateCase{"missing_parent", "/nowhere/new.txt", false, "core: fat: non trovato"},
        CreateCase{"new_file", "/folder/new.txt", false, "ok"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FsCreate, MakesAnEmptyFileRegisteredAsCreatedHere) {
    MountedDisk mounted(testing::new_state());
    const auto id = mounted.create("/new.txt");
    ASSERT_TRUE(id);
    mounted.with_state([&](FsState& fs) {
        const auto node = fs.disk.fat.resolve_path_node("/new.txt");
        ASSERT_TRUE(node);
        EXPECT_EQ((*node)->size, 0u);
        EXPECT_TRUE(fs.created_paths.contains("/new.txt"));
        EXPECT_TRUE(fs.path_times.contains("/new.txt"));
        // Comparing the whole variant checks both that the content counts as loaded and that it is
        // the empty default.
        EXPECT_EQ(fs.handles.at(*id).content->bytes, (decltype(FileContent::bytes){Loaded{}}));
    });
}

// Until its creator is done with it the new file is not complete, so a crash before then leaves
// it among the copies cut short; a close or an fsync with nothing written completes it empty.
TEST(FsCreate, TheEmptyFileIsCompleteOnlyOnceItsCreatorClosesOrSyncsIt) {
    for (const bool by_close : {true, false}) {
        SCOPED_TRACE(by_close ? "close" : "fsync");
        MountedDisk mounted(testing::new_state());
        const auto id = mounted.create("/new.txt");
        ASSERT_TRUE(id);
        EXPECT_EQ(mounted.stored_complete("/new.txt"), false);
        // A flush with nothing written succeeds and yields false; comparing with false rejects an
        // error as well as true.
        ASSERT_EQ(mounted.flush(*id), false);
        if (by_close) {
            ASSERT_TRUE(mounted.close(*id));
        } else {
            // Second half of an fsync: the flush above comes first, then this call completes the
            // file while its handle stays open.
            mounted.with_state([&](FsState& fs) { fs_complete_synced(fs, *id); });
        }
        EXPECT_EQ(mounted.stored_complete("/new.txt"), true);
    }
}

// The folder /photos does not exist, yet the create succeeds, whereas /nowhere/new.txt in the
// table above fails for its missing parent. Thumbnail names are therefore picked out before the
// parent is looked up.
TEST(FsCreate, KeepsAThumbnailCacheOutOfTheDisk) {
    MountedDisk mounted(testing::new_state());
    const auto id = mounted.create("/photos/Desktop.INI");
    ASSERT_TRUE(id);
    mounted.with_state([&](FsState& fs) {
        EXPECT_FALSE(fs.disk.fat.fat_entry_kind("/photos/Desktop.INI"));
        EXPECT_FALSE(fs.created_paths.contains("/photos/Desktop.INI"));
        EXPECT_TRUE(std::holds_alternative<Discarded>(fs.handles.at(*id).content->bytes));
    });
}

// Creates and opens draw on one counter. Closing 1 and 2 does not free their numbers, so the next
// open gets 3, and a thumbnail cache still uses up 4 although it stays off the disk.
TEST(HandleIds, StartAtOneAndAreNeverGivenTwice) {
    MountedDisk mounted(testing::new_state());
    EXPECT_EQ(mounted.create("/a"), 1u);
    EXPECT_EQ(mounted.open("/a"), 2u);
    ASSERT_TRUE(mounted.close(1));
    ASSERT_TRUE(mounted.close(2));
    EXPECT_EQ(mounted.open("/a"), 3u);
    EXPECT_EQ(mounted.create("/Thumbs.db"), 4u);
}

TEST(FsOpen, FailsWithTheLookupsErrorForAMissingPath) {
    MountedDisk mounted(testing::new_state());
    EXPECT_EQ(error_text(mounted.open("/missing")), "core: fat: non trovato");
    mounted.with_state([](FsState& fs) { EXPECT_TRUE(fs.handles.empty()); });
}

// A disk whose file /doc.txt holds "new" now and kept "old text" as an earlier version.
class VersionsFolder : public ::testing::Test {
  protected:
    // The order matters: the close puts "old text" into the file table, and the version and its id
    // must be taken from that entry before the second handle replaces the content. EXPECT is used
    // because gtest's ASSERT macros cannot return from a constructor.
    VersionsFolder() {
        const auto first = mounted_.create("/doc.txt");
        EXPECT_TRUE(mounted_.write(*first, 0, "old text"));
        EXPECT_TRUE(mounted_.close(*first));
        mounted_.with_state([this](FsState& fs) {
            const auto inode = fs.disk.fat.fat_resolve_path("/doc.txt");
            const auto node = fs.disk.fat.fat_inode_entry(*inode);
            state::record_file_version(fs.disk, *inode, *node, 1700000000);
            id_ = state::to_hex(node->bytes);
        });
        const auto second = mounted_.open("/doc.txt");
        // Without the cut to zero, writing three bytes over "old text" would leave "new text".
        EXPECT_TRUE(mounted_.set_len(*second, 0));
        EXPECT_TRUE(mounted_.write(*second, 0, "new"));
        EXPECT_TRUE(mounted_.close(*second));
    }

    std::string version_path(std::string_view id, std::string_view name) const {
        return std::string(kVersionsFolderPath) + "/" + std::string(id) + "/" + std::string(name);
    }

    MountedDisk mounted_{testing::new_state()};
    std::string id_;
};

TEST_F(VersionsFolder, OpensAKeptVersionByItsIdUnderAnyFileName) {
    for (const char* name : {"doc.txt", "anything else.bin"}) {
        const auto id = mounted_.open(version_path(id_, name));
        ASSERT_TRUE(id) << fs_error_text(id.error());
        // Eight is the length of "old text"; the current content would give 3.
        EXPECT_EQ(mounted_.with_state([&](FsState& fs) { return handle_file_size(fs, *id); }), 8u);
        EXPECT_EQ(mounted_.read_text(*id), "old text");
        EXPECT_EQ(error_text(mounted_.write(*id, 0, "x")), "percorso in sola lettura");
    }
}

TEST_F(VersionsFolder, TakesTheIdInEitherLetterCase) {
    std::string upper = id_;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto id = mounted_.open(version_path(upper, "doc.txt"));
    ASSERT_TRUE(id);
    EXPECT_EQ(mounted_.read_text(*id), "old text");
}

// Two errors are told apart: hex digits that match no kept version, whether 64 of them, one too
// few or just "ab12", give the version error, while "xyz", which is not hex, gets the plain lookup
// error.
TEST_F(VersionsFolder, RefusesIdsThatNameNoKeptVersion) {
    const std::string not_found = "core: versione del file non trovata";
    EXPECT_EQ(error_text(mounted_.open(version_path(std::string(64, 'b'), "doc.txt"))), not_found);
    EXPECT_EQ(error_text(mounted_.open(version_path(id_.substr(1), "doc.txt"))), not_found);
    EXPECT_EQ(error_text(mounted_.open(version_path("ab12", "doc.txt"))), not_found);
    EXPECT_EQ(error_text(mounted_.open(version_path("xyz", "doc.txt"))), "core: fat: non trovato");
    mounted_.with_state([](FsState& fs) { EXPECT_TRUE(fs.handles.empty()); });
}

}  // namespace
}  // namespace velmora::fs::file_open_test
