/*
 * Checks the map from trash id to original path that is built from a list of trash entries,
 * including a repeated id and an empty list.
 */
#include <gtest/gtest.h>

#include <vector>
#include <velmora/commands/history/trash_paths.hpp>

namespace velmora::commands::trash_paths_test {
namespace {

state::TrashEntry trashed(u128 id, std::string path) {
    state::TrashEntry entry;
    entry.id = id;
    entry.original_path = std::move(path);
    return entry;
}

TEST(TrashPathsTest, EachIdGivesItsPathAndOfTwoEqualIdsTheLaterStays) {
    // This is 2^64 + 7: cut to 64 bits it would equal 7 and collide with the entry for note.txt.
    const u128 wide = (u128{1} << 64) | 7;
    const std::vector<state::TrashEntry> trash = {
        trashed(1, "Documenti/vecchio.txt"),
        trashed(wide, "Foto/mare.jpg"),
        trashed(7, "note.txt"),
        trashed(1, "Documenti/nuovo.txt"),
    };
    const TrashPaths paths = trash_paths_by_id(trash);
    const TrashPaths expected = {
        {1, "Documenti/nuovo.txt"}, {wide, "Foto/mare.jpg"}, {7, "note.txt"}};
    EXPECT_EQ(paths, expected);
    EXPECT_TRUE(trash_paths_by_id({}).empty());
}

}  // namespace
}  // namespace velmora::commands::trash_paths_test
