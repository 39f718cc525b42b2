/*
 * Checks how a read on a handle is sorted before any chunk is fetched: into bytes served at once,
 * an error, or a read left to the layer below. Each test puts one kind of content behind a handle
 * and looks at which alternative of PreparedRead comes back. The clipping of offset and length to
 * the file size is checked on the served bytes.
 */
#include <gtest/gtest.h>

#include <velmora/fs/prepared_read.hpp>

#include "fs_fixtures.hpp"

namespace velmora::fs::prepared_read_test {
namespace {

std::vector<std::uint8_t> served(const PreparedRead& prepared) {
    // Another alternative is reported as a failure but still yields an empty vector, so the test
    // goes on without reading a null pointer.
    const auto* bytes = std::get_if<Served>(&prepared);
    EXPECT_NE(bytes, nullptr);
    return bytes ? bytes->bytes : std::vector<std::uint8_t>{};
}

TEST(PrepareRead, ServesLoadedContentClippedToItsSize) {
    FsState fs = testing::new_state();
    const std::uint64_t id = testing::open_loaded(fs, "/a", "hello world");
    EXPECT_EQ(served(prepare_read(fs, id, 6, 100)), testing::bytes_of("world"));
    EXPECT_EQ(served(prepare_read(fs, id, 0, 5)), testing::bytes_of("hello"));
    EXPECT_TRUE(served(prepare_read(fs, id, 11, 5)).empty());
    EXPECT_TRUE(served(prepare_read(fs, id, 500, 5)).empty());
    // Adding offset and length would wrap round to 5, below the offset, so the length must be
    // clipped against the 5 bytes left.
    EXPECT_EQ(served(prepare_read(fs, id, 6, UINT64_MAX)), testing::bytes_of("world"));
}

TEST(PrepareRead, ServesZerosPastTheHeldBytesOfAGrownFile) {
    FsState fs = testing::new_state();
    const std::uint64_t id = testing::open_holding(
        fs, "/a", FileContent{.bytes = Loaded{.data = testing::bytes_of("ab"), .size = 5}});
    // Two bytes are held for a size of 5: from offset 1 there are 4 to serve, the held b and three
    // zeros.
    EXPECT_EQ(served(prepare_read(fs, id, 1, 10)), (std::vector<std::uint8_t>{'b', 0, 0, 0}));
}

TEST(PrepareRead, ServesZerosForDiscardedContent) {
    FsState fs = testing::new_state();
    const std::uint64_t id =
        testing::open_holding(fs, "/Thumbs.db", FileContent{.bytes = Discarded{.size = 10}});
    // Of the 10 bytes only the size is kept; 6 of them lie past offset 4.
    EXPECT_EQ(served(prepare_read(fs, id, 4, 100)), std::vector<std::uint8_t>(6, 0));
}

TEST(PrepareRead, PlansStoredContentAndLeavesVersionsToTheLayer) {
    FsState fs = testing::new_state();
    ASSERT_TRUE(fs.disk.fat.fat_update_node("/empty", {}));
    const std::uint64_t empty = testing::open_holding(fs, "/empty", FileContent{});
    // An empty stored file needs no chunks, so it is served at once instead of giving a plan to
    // run.
    EXPECT_TRUE(served(prepare_read(fs, empty, 0, 10)).empty());

    const std::uint64_t missing = testing::open_holding(fs, "/missing", FileContent{});
    const PreparedRead failed = prepare_read(fs, missing, 0, 10);
    ASSERT_TRUE(std::holds_alternative<FsError>(failed));
    EXPECT_EQ(fs_error_text(std::get<FsError>(failed)), "core: fat: non trovato");

    const std::uint64_t version = testing::open_holding(fs, "/v", FileContent{});
    // The version id alone sends the read to the layer: /v is not in the table, and would
    // otherwise fail as /missing does.
    fs.handles.at(version).version = std::string(64, 'a');
    EXPECT_TRUE(std::holds_alternative<ThroughLayer>(prepare_read(fs, version, 0, 10)));

    const PreparedRead unknown = prepare_read(fs, 99, 0, 10);
    ASSERT_TRUE(std::holds_alternative<FsError>(unknown));
    EXPECT_EQ(std::get<FsError>(unknown).kind(), FsError::Kind::InvalidHandle);
}

}  // namespace
}  // namespace velmora::fs::prepared_read_test
