/*
 * Drives writes and length changes through open handles and checks what they leave behind: the
 * shared content, the handle's written ranges, its declared length and its modified flag. A table
 * replays sequences of changes on a new file; the tests after it cover content not yet loaded, a
 * discarded file name, read-only views, unknown handles, failing storage and size limits.
 * Operations go through MountedDisk, and with_state then looks into the handle table they changed.
 * Several tests close a file and open it again, since that leaves its content NotLoaded and so
 * shows whether an operation loaded it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <velmora/fs/open_handles.hpp>
#include <velmora/state/plain_chunk_cache.hpp>
#include <velmora/storage/faulty_backend.hpp>

#include "fs_fixtures.hpp"
#include "mounted_disk.hpp"

namespace velmora::fs::file_write_test {
namespace {

using testing::MountedDisk;

// One change through a handle: a write of `text` at `at`, or a length change to `at`.
struct Change {
    std::uint64_t at;
    std::string text;
    bool set_len = false;
};

Change write_at(std::uint64_t at, std::string text) {
    return {at, std::move(text)};
}
Change length(std::uint64_t at) {
    return {at, "", true};
}

struct WriteCase {
    const char* name;
    std::vector<Change> changes;
    std::string content;
    // Half-open ranges of written bytes: four bytes written at 5 give {5, 9}. Length changes
    // neither add to them nor trim them, so a range may reach past the end of the content.
    WrittenRanges dirty;
    // The last length set through the handle, or nullopt if there was none. A later write past
    // that length does not move it.
    std::optional<std::uint64_t> declared_len;
};

class Writes : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Writes, ChangeTheSharedContentAndTheHandlesRanges) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t id = *mounted.create("/f");
    for (const Change& change : GetParam().changes) {
        if (change.set_len) {
            ASSERT_TRUE(mounted.set_len(id, change.at));
        } else {
            // Comparing the count also catches a short write, which a mere success check would let
            // through.
            ASSERT_EQ(mounted.write(id, change.at, change.text), change.text.size());
        }
    }
    EXPECT_EQ(mounted.read_text(id), GetParam().content);
    mounted.with_state([&](FsState& fs) {
        const OpenFile& file = fs.handles.at(id);
        EXPECT_EQ(file.dirty, GetParam().dirty);
        EXPECT_EQ(file.declared_len, GetParam().declared_len);
        EXPECT_TRUE(file.modified);
        // Holds for the empty write past the end too: it writes no bytes, yet it extends the
        // content with zeros and so changes it.
        EXPECT_TRUE(std::get<Loaded>(file.content->bytes).changed);
        EXPECT_EQ(handle_file_size(fs, id), GetParam().content.size());
    });
}

using namespace std::string_literals;

// Overlapping and touching writes merge: [0, 10), [5, 20) and [20, 22) become {0, 22}. In the last
// case "abcdef" is cut to "ab" and "x" lands at 4, so the content is five bytes with zeros at 2
// and 3, while the dirty range stays {0, 6} and the declared length stays 2. Expected texts with
// zero bytes need the s suffix, because a plain literal would end at its first zero.
INSTANTIATE_TEST_SUITE_P(
    Table, Writes,
    ::testing::Values(
        WriteCase{"gap_write", {write_at(5, "data")}, "\0\0\0\0\0data"s, {{5, 9}}, std::nullopt},
        WriteCase{"empty_write_past_end", {write_at(3, "")}, "\0\0\0"s, {}, std::nullopt},
        WriteCase{"overlapping_then_touching",
                  {write_at(0, "aaaaaaaaaa"), write_at(5, "bbbbbbbbbbbbbbb"), write_at(20, "cc")},
                  "aaaaabbbbbbbbbbbbbbbcc",
                  {{0, 22}},
                  std::nullopt},
        WriteCase{"overwrite_inside",
                  {write_at(0, "hello"), write_at(1, "EL")},
                  "hELlo",
                  {{0, 5}},
                  std::nullopt},
        WriteCase{"shrink_drops_the_tail",
                  {write_at(0, "hello world"), length(5)},
                  "hello",
                  {{0, 11}},
                  5},
        WriteCase{"grow_reads_zeros", {write_at(0, "ab"), length(5)}, "ab\0\0\0"s, {{0, 2}}, 5},
        WriteCase{"length_then_writes_in_any_order",
                  {length(6), write_at(3, "def"), write_at(0, "abc")},
                  "abcdef",
                  {{0, 6}},
                  6},
        WriteCase{"shrink_then_write_past_the_new_end",
                  {write_at(0, "abcdef"), length(2), write_at(4, "x")},
                  "ab\0\0x"s,
                  {{0, 6}},
                  2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FsSetLen, GrowingAllocatesNothingForTheNewLength) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t id = *mounted.create("/big.bin");
    ASSERT_TRUE(mounted.set_len(id, std::uint64_t{1} << 32));
    ASSERT_TRUE(mounted.write(id, 0, "head"));
    // Ten bytes are asked for three bytes before the end, so the read is cut to three. They lie
    // far beyond the stored data and read as zeros.
    EXPECT_EQ(mounted.read(id, (std::uint64_t{1} << 32) - 3, 10), (testing::Bytes{0, 0, 0}));
    mounted.with_state([&](FsState& fs) {
        const Loaded& content = std::get<Loaded>(fs.handles.at(id).content->bytes);
        // The buffer holds just the four bytes of "head", while the logical length is kept apart
        // in `size`. Filling the buffer up to the length would take 4 GiB here.
        EXPECT_EQ(content.data.size(), 4u);
        EXPECT_EQ(content.size, std::uint64_t{1} << 32);
    });
}

TEST(FsSetLen, ToTheCurrentSizeLeavesTheStoredContentUnloaded) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t created = *mounted.create("/f");
    ASSERT_TRUE(mounted.write(created, 0, "abc"));
    ASSERT_TRUE(mounted.close(created));
    // The reopened handle starts with NotLoaded content of three bytes, so the call below asks for
    // the length the file already has and must return without loading or marking anything.
    const std::uint64_t id = *mounted.open("/f");
    ASSERT_TRUE(mounted.set_len(id, 3));
    mounted.with_state([&](FsState& fs) {
        EXPECT_TRUE(std::holds_alternative<NotLoaded>(fs.handles.at(id).content->bytes));
        EXPECT_FALSE(fs.handles.at(id).modified);
    });
}

TEST(FsWrite, OnlyMovesTheSizeOfADiscardedFile) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t id = *mounted.create("/Thumbs.db");
    EXPECT_EQ(mounted.write(id, 0, "0123456789"), 10u);
    // The digits written above are not kept: the file has their length but reads as zeros.
    EXPECT_EQ(mounted.read(id, 0, 100), testing::Bytes(10, 0));
    ASSERT_TRUE(mounted.set_len(id, 4));
    EXPECT_EQ(mounted.read(id, 0, 100), testing::Bytes(4, 0));
    mounted.with_state([&](FsState& fs) {
        EXPECT_FALSE(fs.handles.at(id).modified);
        // A discarded file has no entry in the disk's tree, so nothing of it reaches a saved
        // state.
        EXPECT_FALSE(fs.disk.fat.fat_entry_kind("/Thumbs.db"));
    });
}

TEST(FsWrite, IsRefusedOnAReadOnlyView) {
    state::OpenDisk disk = testing::new_disk();
    // The node is put into the tree directly, before the disk is wrapped in a read-only state.
    ASSERT_TRUE(disk.fat.fat_update_node("/f", {.chunks = {}, .size = 0, .completo = true}));
    MountedDisk mounted(fs_state_new_read_only(std::move(disk)));
    const std::uint64_t id = *mounted.open("/f");
    EXPECT_EQ(fs_error_text(mounted.write(id, 0, "x").error()), "percorso in sola lettura");
    EXPECT_EQ(fs_error_text(mounted.set_len(id, 4).error()), "percorso in sola lettura");
    // Handle 99 was not opened, yet the answer is the read-only one: that check comes before the
    // handle lookup.
    EXPECT_EQ(fs_error_text(mounted.write(99, 0, "x").error()), "percorso in sola lettura");
    EXPECT_FALSE(mounted.with_state([&](FsState& fs) { return fs.handles.at(id).modified; }));
}

TEST(FsWrite, IsDoneAtOnceOnlyIntoContentHeldInMemory) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t created = *mounted.create("/f");
    const testing::Bytes bytes{'a', 'b', 'c'};
    const auto write_held = [&](std::uint64_t id, std::uint64_t offset) {
        return mounted.with_state(
            [&](FsState& fs) { return fs_write_held(fs, id, offset, bytes); });
    };
    const auto done = write_held(created, 0);
    // Two layers are tested: the outer optional is empty when the write cannot be done at once,
    // and the inner result tells whether a write that was done succeeded.
    ASSERT_TRUE(done && *done);
    EXPECT_EQ(**done, 3u);
    EXPECT_EQ(mounted.read_text(created), "abc");
    // Past the stream threshold the write streams, which may wait.
    EXPECT_FALSE(write_held(created, std::uint64_t{1} << 30).has_value());
    ASSERT_TRUE(mounted.close(created));
    // Stored content is loaded first; an unknown handle is answered by the awaited write.
    const std::uint64_t id = *mounted.open("/f");
    EXPECT_FALSE(write_held(id, 0).has_value());
    EXPECT_FALSE(write_held(99, 0).has_value());
    // The declined attempt must leave no trace, since the caller is expected to repeat the write
    // by the awaited path.
    mounted.with_state([&](FsState& fs) {
        EXPECT_TRUE(std::holds_alternative<NotLoaded>(fs.handles.at(id).content->bytes));
        EXPECT_FALSE(fs.handles.at(id).modified);
    });
}

TEST(FsWrite, UnknownHandleIsInvalid) {
    MountedDisk mounted(testing::new_state());
    EXPECT_EQ(mounted.write(7, 0, "x").error().kind(), FsError::Kind::InvalidHandle);
    EXPECT_EQ(mounted.set_len(7, 3).error().kind(), FsError::Kind::InvalidHandle);
}

TEST(FsWrite, RetriesTheLoadOnceTheStoredContentCanBeRead) {
    auto memory = std::make_shared<storage::MemoryBackend>("mem:a");
    auto faulty = std::make_shared<storage::FaultyBackend>(memory);
    MountedDisk mounted(fs_state_new(testing::new_disk({faulty})));
    const std::uint64_t created = *mounted.create("/f");
    ASSERT_TRUE(mounted.write(created, 0, "stored"));
    ASSERT_TRUE(mounted.close(created));
    // An empty plaintext cache takes the place of the one used while writing, so the load has to
    // go to the back end and meet the faults. Both kinds of read are made to fail below, whichever
    // the load uses.
    mounted.with_state(
        [](FsState& fs) { fs.disk.plain_cache = std::make_shared<state::PlainChunkCache>(); });
    for (const auto operation :
         {storage::BackendOperation::Get, storage::BackendOperation::GetWithHint}) {
        faulty->add_fault(operation, storage::Fault::fail(storage::StorageError::offline()));
    }

    const std::uint64_t id = *mounted.open("/f");
    const auto refused = mounted.write(id, 6, "!");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), FsError::Kind::Core);
    mounted.with_state([&](FsState& fs) {
        // A failed load must leave NotLoaded in place; anything else would keep the retry below
        // from reading the stored bytes.
        EXPECT_TRUE(std::holds_alternative<NotLoaded>(fs.handles.at(id).content->bytes));
        EXPECT_FALSE(fs.handles.at(id).modified);
    });

    faulty->clear_faults();
    EXPECT_EQ(mounted.write(id, 6, "!"), 1u);
    EXPECT_EQ(mounted.read_text(id), "stored!");
}

// A handle on a file holding "abc", opened after the file was stored.
class OutOfBoundsChanges : public ::testing::Test {
  protected:
    // EXPECT is used here because gtest's ASSERT macros cannot be used in a constructor.
    OutOfBoundsChanges() {
        const std::uint64_t created = *mounted_.create("/f");
        EXPECT_TRUE(mounted_.write(created, 0, "abc"));
        EXPECT_TRUE(mounted_.close(created));
        id_ = *mounted_.open("/f");
        // Taken after the open, so a later difference can come only from the refused change.
        times_before_ = mounted_.with_state([](FsState& fs) { return fs.path_times; });
    }

    // The text is read last, so that reading cannot influence the NotLoaded check.
    void expect_unchanged() {
        mounted_.with_state([&](FsState& fs) {
            const OpenFile& file = fs.handles.at(id_);
            EXPECT_TRUE(std::holds_alternative<NotLoaded>(file.content->bytes));
            EXPECT_FALSE(file.modified);
            EXPECT_TRUE(file.dirty.empty());
            EXPECT_FALSE(file.declared_len);
            EXPECT_EQ(fs.path_times, times_before_);
        });
        EXPECT_EQ(mounted_.read_text(id_), "abc");
    }

    static constexpr std::uint64_t kNominal = 1 << 20;
    MountedDisk mounted_{fs_state_new(testing::new_disk(), kNominal)};
    std::uint64_t id_ = 0;
    PathMap times_before_;
};

TEST_F(OutOfBoundsChanges, AnEndThatOverflowsFailsAndChangesNothing) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // The end would wrap around: 2^64 - 3 plus 5 gives 2, which a plain comparison with the limit
    // would accept.
    EXPECT_EQ(mounted_.write(id_, kMax - 2, "hello").error().kind(), FsError::Kind::TooLarge);
    // An empty write is bounded by its offset as well, since it too can extend the file.
    EXPECT_EQ(mounted_.write(id_, kMax, "").error().kind(), FsError::Kind::TooLarge);
    EXPECT_EQ(mounted_.set_len(id_, kMax).error().kind(), FsError::Kind::TooLarge);
    expect_unchanged();
}

TEST_F(OutOfBoundsChanges, AnEndPastTheNominalSizeFailsAndChangesNothing) {
    // The three bytes would end at kNominal + 1, one past the limit.
    EXPECT_EQ(mounted_.write(id_, kNominal - 2, "abc").error().kind(), FsError::Kind::TooLarge);
    EXPECT_EQ(mounted_.write(id_, std::uint64_t{1} << 40, "x").error().kind(),
              FsError::Kind::TooLarge);
    EXPECT_EQ(mounted_.set_len(id_, kNominal + 1).error().kind(), FsError::Kind::TooLarge);
    expect_unchanged();

    // Ends exactly at kNominal, which is still allowed, as is setting that length below.
    EXPECT_EQ(mounted_.write(id_, kNominal - 3, "xyz"), 3u);
    ASSERT_TRUE(mounted_.set_len(id_, kNominal));
}

// A node lists one chunk for each of the disk's largest pieces: 2^16 of them at most.
TEST(FsStateLimits, RefuseAFileLongerThanANodeMayList) {
    MountedDisk mounted(fs_state_new(testing::new_disk()));
    const std::uint64_t id = *mounted.create("/f");
    ASSERT_TRUE(mounted.write(id, 0, "abc"));
    const std::uint64_t largest = (std::uint64_t{1} << 16) * testing::new_disk().chunk_max;
    EXPECT_EQ(mounted.set_len(id, 999'999'999'999'999).error().kind(), FsError::Kind::TooLarge);
    EXPECT_EQ(mounted.set_len(id, largest + 1).error().kind(), FsError::Kind::TooLarge);
    // The offset itself is an allowed length, but the one byte would end at largest + 1.
    EXPECT_EQ(mounted.write(id, largest, "x").error().kind(), FsError::Kind::TooLarge);
    EXPECT_EQ(mounted.read_text(id), "abc");
    // The largest length is accepted, and going back to 3 keeps the first bytes intact.
    ASSERT_TRUE(mounted.set_len(id, largest));
    ASSERT_TRUE(mounted.set_len(id, 3));
    EXPECT_EQ(mounted.read_text(id), "abc");
}

// The bound on a node's chunk list is not folded into max_file_size. 2^50 is kept as given,
// although the test above sees a smaller length refused on a disk without a nominal size.
TEST(FsStateLimits, BoundFilesByTheNominalSizeOnly) {
    EXPECT_EQ(fs_state_new(testing::new_disk()).max_file_size,
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(fs_state_new(testing::new_disk(), std::uint64_t{1} << 50).max_file_size,
              std::uint64_t{1} << 50);
    EXPECT_EQ(fs_state_new(testing::new_disk(), 4096).max_file_size, 4096u);
}

}  // namespace
}  // namespace velmora::fs::file_write_test
