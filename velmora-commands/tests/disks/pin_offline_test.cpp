// pin_offline over the bridge: one file's chunks fetched and pinned, and the paths that name no
// file.

#include <gtest/gtest.h>

#include <velmora/commands/command_table.hpp>
#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/state/chunk_cache.hpp>

#include "cache_space.hpp"

namespace velmora::commands::pin_offline_test {
namespace {

using PinOfflineTest = testing::CacheCommandsTest;

// Two files with different seeds share no chunk, so anything fetched for "/a" would be visible.
TEST_F(PinOfflineTest, OnlyTheFilesOwnChunksAreFetchedAndPinned) {
    use_cache_space(true);
    const auto disk = make_disk("Nuvola", {{"/a", 1}, {"/b", 2}}, true);
    const std::uint64_t gets = chunks->gets();

    EXPECT_EQ(page.call("pin_offline", {{"name", "Nuvola"}, {"path", "/b"}}), "null");
    // "/b" has a single chunk, hence exactly one more fetch.
    EXPECT_EQ(chunks->gets(), gets + 1);
    const auto& cache = *disk.chunk_cache;
    const auto chunk_of = [&](const char* path) {
        return disk.fat.resolve_path_node(path).value()->chunks.front().id;
    };
    EXPECT_TRUE(state::is_pinned(cache, chunk_of("/b")));
    EXPECT_TRUE(state::cache_contains(cache, chunk_of("/b")));
    // Both are checked, since a chunk could be fetched into the cache without being pinned.
    EXPECT_FALSE(state::is_pinned(cache, chunk_of("/a")));
    EXPECT_FALSE(state::cache_contains(cache, chunk_of("/a")));
}

// The answer is the file table's own text, passed on without a prefix from the command.
TEST_F(PinOfflineTest, APathThatNamesNoFileIsRefusedWithTheFileTablesText) {
    use_cache_space(true);
    auto disk = make_disk("Nuvola", {}, true);
    ASSERT_TRUE(engine::disk_make_dir(disk, "/cartella"));
    // The folder has to exist before a file is put in it, and "/g" is there to serve as a file in
    // the middle of a path.
    add_unplaced(disk, {{"/cartella/f", 1}, {"/g", 2}});
    struct Case {
        const char* path;
        std::string answer;
    };
    // The cases are a folder, a name missing at the top, a name missing inside a folder, and a
    // path that goes on through a file. The last one fails on "/g" itself, so it says "not a
    // directory" and not "not found".
    const Case cases[] = {
        {"/cartella", "fat: non è un file"},
        {"/manca", "fat: non trovato"},
        {"/cartella/manca", "fat: non trovato"},
        {"/g/f", "fat: non è una directory"},
    };
    const std::uint64_t gets = chunks->gets();
    for (const Case& refused : cases) {
        EXPECT_EQ(page.call("pin_offline", {{"name", "Nuvola"}, {"path", refused.path}}),
                  testing::failed(refused.answer))
            << refused.path;
    }
    // The path is resolved before any chunk is asked for.
    EXPECT_EQ(chunks->gets(), gets);
}

TEST_F(PinOfflineTest, AMissingOrMistypedPathIsRefusedBeforeAnyWork) {
    use_cache_space(true);
    (void)make_disk("Nuvola", {{"/a", 1}}, true);
    // All requests are counted here and not just chunk fetches, because opening the disk would
    // already reach the service.
    const std::size_t requests = cloud.service.requests().size();
    EXPECT_EQ(page.call("pin_offline", {{"name", "Nuvola"}}),
              testing::failed(invalid_args_text("path", "pin_offline", "missing field `path`")));
    // A value of the wrong type is refused with its own text; the number is not turned into a
    // path.
    EXPECT_EQ(page.call("pin_offline", {{"name", "Nuvola"}, {"path", 3}}),
              testing::failed(invalid_args_text("path", "pin_offline",
                                                "invalid type: integer, expected a string")));
    EXPECT_EQ(cloud.service.requests().size(), requests) << "the disk was not opened";
}

}  // namespace
}  // namespace velmora::commands::pin_offline_test
