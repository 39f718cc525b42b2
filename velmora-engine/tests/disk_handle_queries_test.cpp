/*
 * Checks the queries and path changes made on an open disk handle: usage summary, folder creation,
 * listing, rename and cache statistics. The tests build an in-memory disk through the fixture, run
 * one operation and then read the handle's fields directly. Much of the work concerns rename,
 * which touches four linked pieces of state: the file tree, the version lists keyed by inode, the
 * trash and the map of vacated paths. Versions carry small numbers as node and time, so an
 * expected history can be written as a range.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/state/file_versions.hpp>
#include <velmora/state/trash.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "disk_samples.hpp"
#include "table_fixtures.hpp"

namespace velmora::engine::disk_handle_queries_test {
namespace {

using state::testing::file_node;
using Versions = std::vector<state::FileVersion>;

// Drops the value and keeps only success or error, so that results of different types fit in one
// table of failures.
template <class T>
std::expected<void, state::CoreError> outcome_of(const std::expected<T, state::CoreError>& result) {
    if (!result) return std::unexpected(result.error());
    return {};
}

// Puts the low 16 bits of n into the first two bytes, low byte first: 300 gives 0x2c, 0x01. Names
// are distinct for n below 65536.
Hash node_named(std::uint32_t n) {
    Hash hash;
    hash.bytes.fill(0);
    hash.bytes[0] = static_cast<std::uint8_t>(n);
    hash.bytes[1] = static_cast<std::uint8_t>(n >> 8);
    return hash;
}

// Versions named n for n in [from, to), at time n.
Versions versions(std::uint32_t from, std::uint32_t to) {
    Versions listed;
    for (std::uint32_t n = from; n < to; ++n) listed.push_back({node_named(n), n});
    return listed;
}

// GoogleTest builds a new fixture for each test, so no test sees another's files, versions or
// trash.
class DiskHandleQueriesTest : public ::testing::Test {
  protected:
    // The seed serves as both content and size, so write("docs/z", 5) makes a file of size 5. With
    // no versions given, the inode's version list is left untouched.
    InodeId write(std::string_view path, std::uint8_t seed, Versions kept = {}) {
        const auto inode = disk.fat.fat_update_node(path, file_node({seed}, seed));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this method must
        // return an inode.
        EXPECT_TRUE(inode);
        if (!kept.empty()) disk.inode_versions[*inode] = std::move(kept);
        return *inode;
    }

    // Throws when the path does not resolve, which fails the test at once.
    [[nodiscard]] InodeId at(std::string_view path) const {
        return disk.fat.fat_resolve_path(path).value();
    }

    [[nodiscard]] const Versions& versions_at(std::string_view path) {
        return disk.inode_versions[at(path)];
    }

    state::OpenDisk disk = state::testing::empty_disk();
};

TEST_F(DiskHandleQueriesTest, UsageSummaryCountsTheTreeAndThePlacements) {
    // The root is not counted as a folder: an empty disk reports 0.
    DiskUsageSummary empty = disk_usage_summary(disk);
    EXPECT_EQ(empty.files, 0u);
    EXPECT_EQ(empty.folders, 0u);

    ASSERT_TRUE(disk_make_dir(disk, "docs"));
    ASSERT_TRUE(disk_make_dir(disk, "docs/sub"));
    write("docs/a", 3);
    write("docs/sub/b", 4);
    Hash first, second;
    first.bytes.fill(1);
    second.bytes.fill(2);
    // The {0, 2} placement counts for three times its length, 3 * 10 = 30 stored bytes. The {4, 2}
    // one rounds 4001 / 4 up to 1001 and counts 4 + 2 such pieces, 6006.
    disk.placement.insert_or_assign(first, {{0, 2}, 10, {}});
    disk.placement.insert_or_assign(second, {{4, 2}, 4001, {}});
    disk.size_history = {{10, 0, 1, "manual", "prima"}};
    disk.format_version = 1;

    const DiskUsageSummary summary = disk_usage_summary(disk);
    EXPECT_EQ(summary, (DiskUsageSummary{.name = "",
                                         .description = std::nullopt,
                                         .files = 2,
                                         .folders = 2,
                                         .logical_bytes = 7,
                                         .chunks = 2,
                                         .stored_bytes = 30 + 1001 * 6,
                                         .data_count = 4,
                                         .parity_count = 2,
                                         .damaged = false,
                                         .chunks_to_copy = 0,
                                         .needs_conversion = true,
                                         .size_history = disk.size_history,
                                         .disk_id = disk.disk_id}));
    disk.format_version = 2;
    EXPECT_FALSE(disk_usage_summary(disk).needs_conversion);
}

TEST_F(DiskHandleQueriesTest, FolderCreationLookupsAndListings) {
    // Leading and trailing slashes are ignored: the folder is reached as "docs" below.
    ASSERT_TRUE(disk_make_dir(disk, "/docs/"));
    write("docs/z", 5);
    write("docs/a", 2);
    ASSERT_TRUE(disk_make_dir(disk, "docs/m"));

    EXPECT_EQ(disk_fat_entry_kind(disk, "docs/z"), (state::EntryInfo{state::EntryKind::File, 5}));
    EXPECT_EQ(disk_fat_entry_kind(disk, "docs"), (state::EntryInfo{state::EntryKind::Folder, 0}));
    // Entries come sorted by name with files and folders mixed, not in the creation order z, a, m.
    EXPECT_EQ(disk_list_dir(disk, "docs"),
              (std::vector<state::NamedEntry>{{"a", state::EntryKind::File},
                                              {"m", state::EntryKind::Folder},
                                              {"z", state::EntryKind::File}}));
    EXPECT_EQ(disk_list_dir(disk, "/"),
              (std::vector<state::NamedEntry>{{"docs", state::EntryKind::Folder}}));

    // All the calls run here, in order, while the array is filled; the loop only compares. They
    // rely on docs/z being a file and docs/a existing.
    const struct {
        std::expected<void, state::CoreError> result;
        state::FatError error;
    } failures[] = {
        {disk_make_dir(disk, "docs"), state::FatError::AlreadyExists},
        {disk_make_dir(disk, "missing/x"), state::FatError::NotFound},
        {disk_make_dir(disk, "docs/z/x"), state::FatError::NotAFolder},
        {outcome_of(disk_fat_entry_kind(disk, "docs/none")), state::FatError::NotFound},
        {outcome_of(disk_list_dir(disk, "docs/z")), state::FatError::NotAFolder},
        {disk_rename_path(disk, "none", "other", false), state::FatError::NotFound},
        {disk_rename_path(disk, "docs/a", "docs/z", false), state::FatError::AlreadyExists},
    };
    for (const auto& failure : failures) {
        EXPECT_EQ(failure.result, std::unexpected(state::CoreError::from_fat(failure.error)));
    }
}

// An editor saves by taking the document away and renaming its new copy to the document's
// path: the copy inherits the document's versions before its own, and the document's trash
// entry for that path goes, also when it was recorded in other letter case.
TEST_F(DiskHandleQueriesTest, SaveByRenameKeepsTheDocumentsHistory) {
    // Must be on before the rename, as the trash entry is recorded as DOC.txt while the new name
    // is doc.txt.
    disk.fat.set_case_insensitive(true);
    const InodeId document = write("DOC.txt", 1, versions(0, 2));
    ASSERT_TRUE(state::fat_remove_path(disk, "doc.txt", 50));
    write("other", 3);
    ASSERT_TRUE(state::fat_remove_path(disk, "other", 51));
    write("doc.tmp", 2, versions(2, 3));

    ASSERT_TRUE(disk_rename_path(disk, "doc.tmp", "doc.txt", false));
    EXPECT_EQ(versions_at("doc.txt"), versions(0, 3));
    // The history is copied, not moved: the removed document's inode keeps its own two versions.
    EXPECT_EQ(disk.inode_versions[document], versions(0, 2));
    ASSERT_EQ(disk.trash.size(), 1u);
    EXPECT_EQ(disk.trash[0].original_path, "/other");
    EXPECT_TRUE(disk.full_state_due);
    EXPECT_FALSE(disk.removed_versioned_paths.contains("doc.txt"));
    // The temporary name had versions, so it is remembered as vacated.
    EXPECT_EQ(disk.removed_versioned_paths.at("doc.tmp"), at("doc.txt"));
}

// Both renames pass true, so the existing target is replaced. Versions 0 and 1 of "kept" come
// before version 5 of "new"; "plain" has none to add.
TEST_F(DiskHandleQueriesTest, RenameOverAFileMergesOnlyWhenItHadVersions) {
    write("kept", 1, versions(0, 2));
    write("new", 2, versions(5, 6));
    ASSERT_TRUE(disk_rename_path(disk, "new", "kept", true));
    EXPECT_EQ(versions_at("kept"),
              (Versions{{node_named(0), 0}, {node_named(1), 1}, {node_named(5), 5}}));

    write("plain", 3);
    write("over", 4, versions(7, 8));
    ASSERT_TRUE(state::fat_remove_path(disk, "kept", 60));
    // Cleared so that the check below sees this rename alone. It drops no trash entry, and so
    // leaves the flag unset, unlike the save by rename above.
    disk.full_state_due = false;
    ASSERT_TRUE(disk_rename_path(disk, "over", "plain", true));
    EXPECT_EQ(versions_at("plain"), versions(7, 8));
    EXPECT_EQ(disk.trash.size(), 1u);
    EXPECT_FALSE(disk.full_state_due);
}

// 80 versions and 51 make 131; node 79 is in both and counts once, leaving 130. The oldest 30 are
// cut, so 30 to 129 remain.
TEST_F(DiskHandleQueriesTest, MergedHistoriesDropRepeatsAndKeepTheNewestHundred) {
    write("target", 1, versions(0, 80));
    write("source", 2, versions(79, 130));  // starts with the target's newest node
    ASSERT_TRUE(disk_rename_path(disk, "source", "target", true));
    EXPECT_EQ(versions_at("target"), versions(30, 130));
}

TEST_F(DiskHandleQueriesTest, VacatedPathsFollowRenamesAndStayBounded) {
    const InodeId gone = write("gone", 9, versions(0, 1));
    ASSERT_TRUE(state::fat_delete_path(disk, "gone"));
    EXPECT_EQ(disk.removed_versioned_paths.at("gone"), gone);

    // A file without versions leaving a path forgets what the path remembered.
    write("a", 1);
    // Planted by hand, since "a" never had versions and would not be remembered otherwise.
    disk.removed_versioned_paths["a"] = gone;
    ASSERT_TRUE(disk_rename_path(disk, "a", "b", false));
    EXPECT_FALSE(disk.removed_versioned_paths.contains("a"));
    EXPECT_TRUE(disk.removed_versioned_paths.contains("gone"));

    // A failed rename changes nothing.
    EXPECT_FALSE(disk_rename_path(disk, "missing", "c", false));
    EXPECT_EQ(disk.removed_versioned_paths.size(), 1u);

    // The inclusive bound adds kMaxVacatedPaths + 1 paths to "gone", which puts the map over its
    // limit.
    for (std::uint32_t i = 0; i <= kMaxVacatedPaths; ++i) {
        disk.removed_versioned_paths["p" + std::to_string(i)] = gone;
    }
    EXPECT_FALSE(disk_rename_path(disk, "missing", "c", false));
    // Past the limit the whole map is emptied rather than trimmed, even though the rename itself
    // fails.
    EXPECT_TRUE(disk.removed_versioned_paths.empty());
}

TEST_F(DiskHandleQueriesTest, CacheStatisticsOnlyWithAChunkCache) {
    EXPECT_EQ(disk_cache_query(disk), std::nullopt);
    storage::testing::TempFolder folder;
    auto cache = state::open_chunk_cache(folder.path() / "chunks", 1000);
    ASSERT_TRUE(cache);
    Hash id;
    id.bytes.fill(7);
    ASSERT_TRUE(state::cache_put(*cache, id, std::vector<std::uint8_t>(40, 1)));
    state::mark_pinned(*cache, id);
    // The handle holds a const cache, so the chunk is stored and pinned before this copy is made.
    disk.chunk_cache = std::make_shared<const state::ChunkCache>(*cache);
    const auto stats = disk_cache_query(disk);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->entries, 1u);
    EXPECT_EQ(stats->bytes, 40u);
    // A pinned chunk counts in both totals: its 40 bytes are part of bytes as well.
    EXPECT_EQ(stats->pinned_bytes, 40u);
}

}  // namespace
}  // namespace velmora::engine::disk_handle_queries_test
