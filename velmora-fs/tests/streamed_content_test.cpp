// Large files through the handles: content past the stream threshold streams into the engine
// while it is written, within the state's write bounds, and what is read back and finally
// stored is what a model of the same changes holds, cut as the whole content would be.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/file_reading.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/faulty_backend.hpp>

#include "fs_fixtures.hpp"
#include "mounted_disk.hpp"

namespace velmora::fs::streamed_content_test {
namespace {

using storage::BackendOperation;
using testing::MountedDisk;

constexpr WriteBounds kBounds{.per_file = 4096, .total = 8192};
constexpr std::uint32_t kMaxPiece = 1024;

// A disk cutting small pieces, so that a file of a few dozen KiB crosses the bounds many times.
FsState small_piece_state(state::BackendList backends = {}) {
    state::OpenDisk disk = testing::new_disk(std::move(backends));
    disk.chunk_min = 64;
    disk.chunk_avg = 256;
    disk.chunk_max = kMaxPiece;
    return fs_state_new(std::move(disk), std::nullopt, kBounds);
}

std::string random_text(std::mt19937& random, std::size_t size) {
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(random());
    return text;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The stored node of the path, and the node the model's content gets when staged whole.
struct StoredAndWhole {
    state::FileNode stored;
    state::FileNode whole;
};

StoredAndWhole stored_and_whole(MountedDisk& mounted, const std::string& path,
                                const std::string& model) {
    return mounted.with_state([&](FsState& fs) {
        const std::vector<std::uint8_t> bytes(model.begin(), model.end());
        EXPECT_TRUE(mounted.run(engine::stage_file_content(fs.disk, "/whole", bytes, true)));
        return StoredAndWhole{**fs.disk.fat.resolve_path_node(path),
                              **fs.disk.fat.resolve_path_node("/whole")};
    });
}

// What streaming holds in memory for the handle's file after a write that settled.
void expect_within_bounds(MountedDisk& mounted, std::uint64_t id) {
    mounted.with_state([&](FsState& fs) {
        const auto* streamed = std::get_if<Streamed>(&fs.handles.at(id).content->bytes);
        if (streamed == nullptr || streamed->settle_due) return;
        EXPECT_LE(streamed->stream->in_flight(), kBounds.per_file);
        EXPECT_LE(streamed->tail.size(), kMaxPiece);
        EXPECT_LE(fs.write_window->held(), kBounds.total + kMaxPiece);
    });
}

// Seeds; odd ones leave most writes to be settled later, now and then not before the next change.
class RandomChanges : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RandomChanges, MatchAModelAndStoreTheWholeContentsCut) {
    std::mt19937 random(GetParam());
    MountedDisk mounted(small_piece_state());
    const std::uint64_t id = *mounted.create("/big");
    std::string model;
    const auto pick = [&](std::size_t below) {
        return std::uniform_int_distribution<std::size_t>(0, below)(random);
    };
    const bool settle_later = GetParam() % 2 == 1;
    const auto write = [&](std::size_t at, const std::string& text) {
        if (!settle_later || pick(3) == 0) return mounted.write(id, at, text);
        auto written = mounted.write(id, at, text, Settle::Later);
        if (pick(2) != 0) mounted.settle(id);
        return written;
    };
    for (int step = 0; step < 300; ++step) {
        const std::size_t kind = pick(19);
        if (kind < 10 || model.size() < 4000) {  // on at the end, as a copy writes
            const std::string text = random_text(random, 1 + pick(2000));
            ASSERT_TRUE(write(model.size(), text));
            model += text;
        } else if (kind < 14) {  // over what is there, and now and then past it
            const std::size_t at = pick(model.size() + 300);
            const std::string text = random_text(random, 1 + pick(700));
            ASSERT_TRUE(write(at, text)) << step;
            if (model.size() < at + text.size()) model.resize(at + text.size(), '\0');
            model.replace(at, text.size(), text);
        } else if (kind < 16) {  // cut short or grown with zeros
            const std::size_t length = pick(model.size() + model.size() / 8);
            ASSERT_TRUE(mounted.set_len(id, length)) << step;
            model.resize(length, '\0');
        } else if (kind < 17) {
            ASSERT_TRUE(mounted.flush(id)) << step;
        } else {
            const std::size_t at = pick(model.size());
            const std::size_t count = pick(3000);
            const auto read = mounted.read(id, at, count);
            ASSERT_TRUE(read) << step;
            EXPECT_EQ(as_text(*read), model.substr(at, count)) << step;
        }
        expect_within_bounds(mounted, id);
    }
    EXPECT_EQ(mounted.read_text(id), model);
    ASSERT_TRUE(mounted.close(id));

    const std::uint64_t reopened = *mounted.open("/big");
    EXPECT_EQ(mounted.read_text(reopened), model);
    const auto [stored, whole] = stored_and_whole(mounted, "/big", model);
    EXPECT_EQ(stored.size, model.size());
    EXPECT_EQ(stored.chunks, whole.chunks);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomChanges, ::testing::Values(1u, 2u, 3u, 4u));

TEST(StreamedContent, WritesLeftToSettleLaterHoldNoMoreThanTwoPiecesUnsettled) {
    MountedDisk mounted(small_piece_state());
    const std::uint64_t id = *mounted.create("/big");
    std::mt19937 random(5);
    const auto tail_and_due = [&] {
        return mounted.with_state([&](FsState& fs) {
            const auto& streamed = std::get<Streamed>(fs.handles.at(id).content->bytes);
            return std::pair(streamed.tail.size(), streamed.settle_due);
        });
    };
    std::string model = random_text(random, 4 * kMaxPiece);
    ASSERT_TRUE(mounted.write(id, 0, model));  // streams from here
    constexpr std::size_t kWrite = 300;
    bool left_unsettled = false;
    for (int i = 0; i < 40; ++i) {
        const std::string text = random_text(random, kWrite);
        ASSERT_TRUE(mounted.write(id, model.size(), text, Settle::Later));
        model += text;
        const auto [tail, due] = tail_and_due();
        left_unsettled = left_unsettled || due;
        EXPECT_LE(tail, (due ? 2 * kMaxPiece : kMaxPiece) + kWrite) << i;
    }
    EXPECT_TRUE(left_unsettled);
    mounted.settle(id);
    EXPECT_LE(tail_and_due().first, kMaxPiece);
    EXPECT_FALSE(tail_and_due().second);
    EXPECT_EQ(mounted.read_text(id), model);
}

// A change inside a stored large file reads back only the pieces near it, and the pieces it
// leaves untouched stay those the disk holds.
TEST(StreamedContent, AChangeInsideALargeFileReadsBackOnlyThePiecesNearIt) {
    auto counting =
        std::make_shared<storage::CountingBackend>(std::make_shared<storage::MemoryBackend>("m"));
    MountedDisk mounted(small_piece_state({counting}));
    std::mt19937 random(9);
    std::string model = random_text(random, 200'000);  // about 800 pieces
    const std::uint64_t id = *mounted.create("/big");
    ASSERT_TRUE(mounted.write(id, 0, model));
    ASSERT_TRUE(mounted.close(id));
    const auto before = mounted.with_state(
        [](FsState& fs) { return (*fs.disk.fat.resolve_path_node("/big"))->chunks; });
    const auto gets = [&] {
        return counting->calls(BackendOperation::Get) +
               counting->calls(BackendOperation::GetWithHint);
    };

    const std::uint64_t changed = *mounted.open("/big");
    std::uint64_t read_before = gets();
    ASSERT_TRUE(mounted.write(changed, 100'000, "cambiato"));
    model.replace(100'000, 8, "cambiato");
    EXPECT_LE(gets() - read_before, 16u);
    expect_within_bounds(mounted, changed);

    read_before = gets();
    ASSERT_TRUE(mounted.set_len(changed, 150'000));
    model.resize(150'000);
    EXPECT_LE(gets() - read_before, 16u);
    ASSERT_TRUE(mounted.close(changed));

    const auto [stored, whole] = stored_and_whole(mounted, "/big", model);
    EXPECT_EQ(stored.chunks, whole.chunks);
    const auto kept = std::ranges::count_if(
        stored.chunks, [&](const auto& chunk) { return std::ranges::count(before, chunk) > 0; });
    EXPECT_GE(kept, static_cast<std::ptrdiff_t>(stored.chunks.size()) - 6);
    const std::uint64_t reopened = *mounted.open("/big");
    EXPECT_EQ(mounted.read_text(reopened), model);
}

// Zeros past the written bytes, by a far write and by a longer length, are sealed once however
// many pieces they fill, and the file is still cut as its whole content would be.
TEST(StreamedContent, AZeroRunIsSealedOnceAndCutAsTheWholeContent) {
    MountedDisk mounted(small_piece_state());
    std::mt19937 random(5);
    const std::string start = random_text(random, 1000);
    constexpr std::size_t kGap = 300 * kMaxPiece + 17;
    std::string model = start + std::string(kGap, '\0') + "end";
    const std::uint64_t id = *mounted.create("/sparse");
    const std::uint64_t tasks_before =
        mounted.with_state([](FsState& fs) { return fs.write_window->ended(); });
    ASSERT_TRUE(mounted.write(id, 0, start));
    ASSERT_TRUE(mounted.write(id, start.size() + kGap, "end"));
    ASSERT_TRUE(mounted.set_len(id, model.size() + kGap));
    model.resize(model.size() + kGap, '\0');
    ASSERT_TRUE(mounted.close(id));
    const std::uint64_t tasks =
        mounted.with_state([](FsState& fs) { return fs.write_window->ended(); }) - tasks_before;
    // Sealing and keeping: the written pieces near the two ends, and one piece for each run.
    EXPECT_LT(tasks, 40u);

    const std::uint64_t reopened = *mounted.open("/sparse");
    EXPECT_EQ(mounted.read_text(reopened), model);
    const auto [stored, whole] = stored_and_whole(mounted, "/sparse", model);
    EXPECT_EQ(stored.size, model.size());
    EXPECT_EQ(stored.chunks, whole.chunks);
}

TEST(StreamedContent, PiecesStagedWhileOpenAreNamedByNoNodeBeforeTheFlush) {
    MountedDisk mounted(small_piece_state());
    std::mt19937 random(4);
    const std::string text = random_text(random, 30'000);
    const std::uint64_t id = *mounted.create("/big");
    ASSERT_TRUE(mounted.write(id, 0, text));
    mounted.with_state([](FsState& fs) {
        EXPECT_EQ((*fs.disk.fat.resolve_path_node("/big"))->size, 0u);
        EXPECT_FALSE(fs.disk.placement.empty());
        EXPECT_TRUE(engine::content_writes_open(fs.disk));
    });
    // Once flushed, the open file holds no stream: the release and the orphan scan may run.
    ASSERT_TRUE(mounted.flush(id));
    mounted.with_state([](FsState& fs) { EXPECT_FALSE(engine::content_writes_open(fs.disk)); });
    ASSERT_TRUE(mounted.write(id, text.size(), "ancora"));
    EXPECT_EQ(mounted.read_text(id), text + "ancora");
    ASSERT_TRUE(mounted.close(id));
}

TEST(StreamedContent, AFailedStagingKeepsTheWrittenBytesUntilALaterSave) {
    auto faulty =
        std::make_shared<storage::FaultyBackend>(std::make_shared<storage::MemoryBackend>("m"));
    MountedDisk mounted(small_piece_state({faulty}));
    std::mt19937 random(6);
    const std::string text = random_text(random, 30'000);
    const std::uint64_t id = *mounted.create("/big");
    for (const auto operation : {BackendOperation::Put, BackendOperation::PutReturningId}) {
        faulty->add_fault(operation, storage::Fault::fail(storage::StorageError::backend("pieno")));
    }
    // The bound is soon reached with nothing kept: a write then fails, the earlier ones held.
    std::size_t written = 0;
    while (written < text.size() && mounted.write(id, written, text.substr(written, 1000))) {
        written += 1000;
    }
    ASSERT_LT(written, text.size());
    EXPECT_FALSE(mounted.close(id));
    EXPECT_EQ(mounted.with_state([](FsState& fs) { return fs.unstaged_files.size(); }), 1u);

    faulty->clear_faults();
    ASSERT_TRUE(mounted.save());
    const std::uint64_t reopened = *mounted.open("/big");
    EXPECT_EQ(mounted.read_text(reopened), text.substr(0, written));
}

}  // namespace
}  // namespace velmora::fs::streamed_content_test
