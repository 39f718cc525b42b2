/*
 * Checks what the disk answers when asked about a path: its entry, its stored spelling and the
 * contents of a folder. The fixture stores one folder and one file, and the tests then lay
 * handles, stamped times or a kept version over them to see which source wins. Paths below the
 * versions folder are answered apart from the file table, so they are tested beside ordinary ones.
 */
#include <gtest/gtest.h>

#include <velmora/fs/open_handles.hpp>
#include <velmora/fs/path_lookup.hpp>
#include <velmora/fs/tree_operations.hpp>
#include <velmora/fs/versions_path.hpp>
#include <velmora/state/file_versions.hpp>
#include <velmora/state/hex_text.hpp>

#include "fs_fixtures.hpp"

namespace velmora::fs::path_lookup_test {
namespace {

const std::string V(kVersionsFolderPath);

// A state whose disk holds /docs/a.txt of 10 bytes.
class Lookups : public ::testing::Test {
  protected:
    // EXPECT rather than ASSERT, because a constructor cannot hold the return that ASSERT expands
    // to. The state declared below is already built when this body runs.
    Lookups() {
        EXPECT_TRUE(fs_mkdir(fs_, "/docs"));
        EXPECT_TRUE(fs_.disk.fat.fat_update_node("/docs/a.txt",
                                                 {.chunks = {}, .size = 10, .completo = true}));
    }

    FsState fs_ = testing::new_state();
};

TEST_F(Lookups, AnswersAStoredFileWithItsInodeAndTheStateTime) {
    const auto entry = fs_lookup_path(fs_, "/DOCS/a.TXT");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size, 10u);
    EXPECT_FALSE(entry->is_dir);
    EXPECT_EQ(entry->inode, state::lookup_inode_number(fs_.disk, "/docs/a.txt"));
    // Nothing has stamped this path, so the creation time of the state stands in for its own.
    EXPECT_EQ(entry->time, fs_.created_filetime);
    EXPECT_TRUE(fs_lookup_path(fs_, "/docs")->is_dir);
}

TEST_F(Lookups, ShowsTheSizeHeldInMemoryAndTheStampedTime) {
    testing::open_holding(fs_, "/docs/a.txt",
                          FileContent{.bytes = Loaded{.data = {}, .size = 5000, .changed = true}});
    fs_.path_times["/docs/a.txt"] = 777;
    const auto entry = fs_lookup_path(fs_, "/docs/a.txt");
    EXPECT_EQ(entry->size, 5000u);
    EXPECT_EQ(entry->time, 777u);
}

TEST_F(Lookups, AnswersAThumbnailCacheHeldOnlyByAHandle) {
    // An entry known only from a handle has no inode in the table, so it gets the complement of
    // the handle id. Starting at 7 makes the expected number ~7.
    fs_.next_handle = 7;
    const std::uint64_t id = handle_insert(fs_, "/docs/Thumbs.db");
    std::get<Discarded>(fs_.handles.at(id).content->bytes).size = 12;
    const auto entry = fs_lookup_path(fs_, "/docs/Thumbs.db");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->inode, ~std::uint64_t{7});
    EXPECT_EQ(entry->size, 12u);
    // With the handle gone nothing knows the file any more, as it was not put in the table.
    fs_.handles.erase(id);
    EXPECT_EQ(fs_error_text(fs_lookup_path(fs_, "/docs/Thumbs.db").error()),
              "core: fat: non trovato");
}

TEST_F(Lookups, AnswersTheVersionsFolderWithoutTheDisk) {
    const auto folder = fs_lookup_path(fs_, V);
    EXPECT_EQ(folder,
              (LookupEntry{.size = 0, .time = fs_.created_filetime, .inode = 1, .is_dir = true}));
    // The inode is read from the first 16 hex digits of the name: 00000000000000ff gives 255, and
    // the trailing ab plays no part.
    const auto id_folder = fs_lookup_path(fs_, V + "/00000000000000ffab");
    EXPECT_EQ(id_folder,
              (LookupEntry{.size = 0, .time = fs_.created_filetime, .inode = 255, .is_dir = true}));
    EXPECT_EQ(fs_error_text(fs_lookup_path(fs_, V + "/" + std::string(64, 'c') + "/x").error()),
              "core: versione del file non trovata");

    const auto inode = fs_.disk.fat.fat_resolve_path("/docs/a.txt");
    const auto node = fs_.disk.fat.fat_inode_entry(*inode);
    state::record_file_version(fs_.disk, *inode, *node, 1700000000);
    // The folder name is the hex of the node's own bytes, which is how the version recorded above
    // is found again.
    const auto kept = fs_lookup_path(fs_, V + "/" + state::to_hex(node->bytes) + "/a.txt");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size, 10u);
    EXPECT_FALSE(kept->is_dir);
}

TEST_F(Lookups, SpellsPathsAsTheTableStoresThem) {
    EXPECT_EQ(dir_info_lookup(fs_, "/DOCS/A.txt"), "/docs/a.txt");
    // A path in the versions folder comes back as typed, capitals included, while the table's own
    // spelling replaces that of an ordinary path.
    EXPECT_EQ(dir_info_lookup(fs_, V + "/AB/x.TXT"), V + "/AB/x.TXT");
    EXPECT_EQ(fs_error_text(dir_info_lookup(fs_, "/nothing").error()), "core: fat: non trovato");
}

TEST_F(Lookups, ListsFoldersButNeverTheVersionsFolder) {
    const auto root = fs_list_dir(fs_, "/");
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, (std::vector<state::NamedEntry>{{"docs", state::EntryKind::Folder}}));
    EXPECT_EQ(fs_list_dir(fs_, V), std::vector<state::NamedEntry>{});
    EXPECT_EQ(fs_list_dir(fs_, V + "/abcd"), std::vector<state::NamedEntry>{});
    // A file is an error here, unlike the versions folders above, which give an empty list.
    EXPECT_EQ(fs_error_text(fs_list_dir(fs_, "/docs/a.txt").error()),
              "core: fat: non è una directory");
}

}  // namespace
}  // namespace velmora::fs::path_lookup_test
