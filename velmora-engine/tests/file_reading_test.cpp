/*
 * Checks how stored files are read back, both as a whole and as a byte range, over a disk kept in
 * memory. The fixture seals one file of known content into three chunks and puts a counting back
 * end beneath it, so a test can compare the bytes returned and also the number of chunks fetched
 * for them. The range cases work on the node itself, while the path tests go through the disk's
 * tree. The remaining tests cover an empty node and a chunk that can no longer be located.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>
#include <velmora/engine/file_reading.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/memory_backend.hpp>

#include "content_fixtures.hpp"
#include "disk_samples.hpp"

namespace velmora::engine::file_reading_test {
namespace {

using storage::BackendOperation;
using storage::testing::run_task;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// "file": 350 bytes in chunks of 100, 200 and 50, one fragment each (1+0), so every chunk
// fetched is one counted fragment read; "folder" a folder.
class FileReadingTest : public ::testing::Test {
  protected:
    FileReadingTest() {
        disk_.backends = {counting_};
        disk_.data_count = 1;
        disk_.parity_count = 0;
        // The chunk sizes must add up to the length of content_ (100 + 200 + 50 = 350), and the
        // back end list and the 1+0 layout have to be set before sealing.
        node_ = testing::sealed_node(disk_, content_, {100, 200, 50});
        EXPECT_TRUE(disk_.fat.fat_update_node("file", node_));
        EXPECT_TRUE(disk_.fat.fat_create_at_path("folder"));
    }

    [[nodiscard]] std::uint64_t chunk_fetches() const {
        return counting_->calls(BackendOperation::GetWithHint);
    }

    std::shared_ptr<storage::CountingBackend> counting_ =
        std::make_shared<storage::CountingBackend>(
            std::make_shared<storage::MemoryBackend>("mem:a"));
    state::OpenDisk disk_ = state::testing::empty_disk();
    Bytes content_ = testing::random_bytes(350, 9);
    state::FileNode node_;
};

struct RangeCase {
    const char* name;
    std::uint64_t begin;
    std::uint64_t length;
    std::uint64_t from;  // the expected bytes: content[from, to)
    std::uint64_t to;
    std::uint64_t fetches;
};

class FileRangeTest : public FileReadingTest, public ::testing::WithParamInterface<RangeCase> {};

// Each case gets a new fixture, so its counter starts at zero and the expected fetches are
// absolute numbers. An empty result is still a success: from and to are both 0, which makes the
// expected vector empty.
TEST_P(FileRangeTest, GivesTheClippedRangeFetchingOnlyItsChunks) {
    const RangeCase& range = GetParam();
    const FileBytes read = run_task(read_file_range(disk_, node_, range.begin, range.length));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, Bytes(content_.begin() + static_cast<std::ptrdiff_t>(range.from),
                           content_.begin() + static_cast<std::ptrdiff_t>(range.to)));
    EXPECT_EQ(chunk_fetches(), range.fetches);
}

// Chunks cover [0, 100), [100, 300) and [300, 350). Reading 20 bytes from 90 ends at 110 and
// touches two of them. In LengthOverflows, 340 + kMax wraps round to 339, below the start, yet the
// range must still be clipped to [340, 350).
INSTANTIATE_TEST_SUITE_P(Cases, FileRangeTest,
                         ::testing::Values(RangeCase{"WholeFile", 0, 350, 0, 350, 3},
                                           RangeCase{"InsideOneChunk", 120, 30, 120, 150, 1},
                                           RangeCase{"EndsOnABoundary", 0, 100, 0, 100, 1},
                                           RangeCase{"StartsOnABoundary", 100, 200, 100, 300, 1},
                                           RangeCase{"AcrossABoundary", 90, 20, 90, 110, 2},
                                           RangeCase{"RunsPastTheEnd", 320, 1000, 320, 350, 1},
                                           RangeCase{"LengthOverflows", 340, kMax, 340, 350, 1},
                                           RangeCase{"AtTheEnd", 350, 10, 0, 0, 0},
                                           RangeCase{"PastTheEnd", 400, 10, 0, 0, 0},
                                           RangeCase{"EmptyLength", 10, 0, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileReadingTest, WholeFileAtAPathAndASecondReadFromMemory) {
    EXPECT_EQ(run_task(read_file_content(disk_, "/file")), content_);
    EXPECT_EQ(chunk_fetches(), 3u);
    // The path without its slash names the same file, and the count stays at 3 because no chunk is
    // fetched again.
    EXPECT_EQ(run_task(read_file_content(disk_, "file")), content_);
    EXPECT_EQ(chunk_fetches(), 3u);
}

TEST_F(FileReadingTest, PathThatNamesNoFileFails) {
    EXPECT_EQ(run_task(read_file_content(disk_, "missing")),
              std::unexpected(state::CoreError::from_fat(state::FatError::NotFound)));
    const FileBytes folder = run_task(read_file_content(disk_, "folder"));
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "fat: non è un file");
    EXPECT_EQ(chunk_fetches(), 0u);
}

TEST_F(FileReadingTest, EmptyNodeGivesNoBytes) {
    EXPECT_EQ(
        run_task(fetch_chunks(disk_, state::FileNode{.chunks = {}, .size = 0, .completo = true})),
        Bytes{});
}

TEST_F(FileReadingTest, OneChunkWithoutCopyFailsTheWholeFile) {
    // The node still lists its middle chunk, but the placement no longer does. The other two
    // chunks stay placed, yet the result is an error and not partial bytes.
    disk_.placement.take(node_.chunks[1].id);
    EXPECT_EQ(run_task(fetch_chunks(disk_, node_)),
              std::unexpected(state::CoreError(state::CoreError::Kind::ChunkMissing)));
}

}  // namespace
}  // namespace velmora::engine::file_reading_test
