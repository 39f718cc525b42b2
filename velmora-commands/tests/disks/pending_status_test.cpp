// What pending_status answers over the bridge, on disks of a cloud space whose chunks lie on a
// local back end.

#include <gtest/gtest.h>

#include <velmora/engine/local_state_save.hpp>

#include "cache_space.hpp"

namespace velmora::commands::pending_status_test {
namespace {

using PendingStatusTest = testing::CacheCommandsTest;

// The disk's chunks are all placed, so both counts are 0 and only the locally kept state can make
// has_pending true.
TEST_F(PendingStatusTest, AStateKeptLocallyIsPendingWhileEveryChunkIsPlaced) {
    use_cache_space(true);
    auto disk = make_disk("Nuvola", {{"/a", 1}, {"/b", 2}}, true);
    ASSERT_TRUE(engine::save_state_locally(disk, false));
    // The state must really be on disk first, or a true answer would prove nothing about where it
    // comes from.
    ASSERT_TRUE(std::filesystem::exists(folder.path() / "pending" /
                                        state::disk_id_text(disk.disk_id) / "state"));

    EXPECT_EQ(page.call("pending_status", {{"name", "Nuvola"}}),
              R"({"has_pending":true,"files":0,"chunks":0})");
}

// Of four files, "/a" and "/b" share a chunk and "/c" has its own: three files, two chunks.
// "/vuoto" has no chunk and is not counted. Unplaced chunks do not set has_pending, which stays
// false.
TEST_F(PendingStatusTest, TheCountsAreOfDistinctUnplacedChunksAndOfTheFilesHoldingThem) {
    struct Case {
        const char* what;
        bool local_state;
        std::string answer;
    };
    // "/a" and "/b" share one content, "/c" has another, "/vuoto" none.
    const Case cases[] = {
        {"without local-state folders", false, R"({"has_pending":false,"files":3,"chunks":2})"},
        {"with an empty local-state folder", true, R"({"has_pending":false,"files":3,"chunks":2})"},
    };
    for (const Case& counted : cases) {
        SCOPED_TRACE(counted.what);
        use_cache_space(counted.local_state);
        // Each case uses its own disk name, so the second does not find the first one's files.
        const std::string name = counted.local_state ? "Con stato" : "Senza stato";
        (void)make_disk(name, {{"/a", 1}, {"/b", 1}, {"/c", 2}, {"/vuoto", 0}}, false);
        EXPECT_EQ(page.call("pending_status", {{"name", name}}), counted.answer);
    }
}

TEST_F(PendingStatusTest, FilesWhoseChunksAreAllPlacedDoNotCount) {
    use_cache_space(false);
    auto disk = make_disk("Nuvola", {{"/a", 1}, {"/b", 2}, {"/vuoto", 0}}, true);
    // Both files have seed 3 and so the same chunk, which adds two files but one chunk; the three
    // files made before add nothing.
    add_unplaced(disk, {{"/x", 3}, {"/y", 3}});
    EXPECT_EQ(page.call("pending_status", {{"name", "Nuvola"}}),
              R"({"has_pending":false,"files":2,"chunks":1})");
}

}  // namespace
}  // namespace velmora::commands::pending_status_test
