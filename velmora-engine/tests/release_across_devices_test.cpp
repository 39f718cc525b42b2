#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/unreferenced_release.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/state/trash.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "placed_disk.hpp"

namespace velmora::engine::release_across_devices_test {
namespace {

using storage::testing::run_task;
using testing::Bytes;

constexpr std::uint32_t kTrashedSeed = 11;

::testing::AssertionResult reads_as(const state::OpenDisk& disk, const std::string& path,
                                    const Bytes& content) {
    const auto read = testing::read_path(disk, path);
    if (!read) return ::testing::AssertionFailure() << path << ": " << read.error();
    if (*read != content) return ::testing::AssertionFailure() << path << ": other bytes";
    return ::testing::AssertionSuccess();
}

// Two devices A and B that loaded one stored disk whose file "vecchio.txt" lies in the trash
// (one placed chunk); A keeps a chunk cache and uploads its writes at once. B then empties
// the trash and releases the file's chunk, deleting its fragments, while A still holds the
// state it loaded.
class ReleaseAcrossDevicesTest : public ::testing::Test {
  public:
    void SetUp() override {
        trashed_ = placed_.put_placed_file("vecchio.txt", kTrashedSeed);
        chunk_ = placed_.disk.fat.resolve_path_node("vecchio.txt").value()->chunks.front().id;
        placed_.put_placed_file("resta.txt", 12);
        trash_id_ = state::fat_remove_path(placed_.disk, "vecchio.txt", 1000).value();
        ASSERT_TRUE(testing::commit(placed_.disk));
        a_.emplace(placed_.stored.reload(placed_.disk.backends));
        a_->chunk_cache = std::make_shared<const state::ChunkCache>(
            state::open_chunk_cache(folder_.path() / "chunks", 1 << 20).value());
        a_->stage_through_cache = false;
        b_.emplace(placed_.stored.reload(placed_.disk.backends));
    }

    // A read of the file on A before the release leaves its chunk in A's cache.
    void cache_on_a() {
        const auto sealed =
            run_task(storage::get_chunk_fragments(placed_.disk.backends, a_->placement.at(chunk_)));
        ASSERT_TRUE(state::cache_put(*a_->chunk_cache, chunk_, sealed.value()));
    }

    void release_on_b() {
        const std::size_t before = placed_.stored_objects();
        b_->trash.clear();
        const auto report = run_task(release_unreferenced(*b_));
        ASSERT_TRUE(report);
        ASSERT_EQ(report->chunks_removed, 1U);
        ASSERT_LT(placed_.stored_objects(), before);
    }

    std::expected<void, state::CoreError> restore_and_save_on_a() {
        if (auto restored = state::restore_trash_entry(*a_, trash_id_, false); !restored)
            return std::unexpected(restored.error());
        a_->full_state_due = true;
        return testing::commit(*a_);
    }

    void write_and_save_on_a(const std::string& path, const Bytes& content) {
        ASSERT_TRUE(run_task(stage_file_content(*a_, path, content, true)));
        ASSERT_TRUE(testing::commit(*a_, CommitMode::FullState));
    }

    // A save of A that has nothing to do with the released file keeps it released.
    void unrelated_save_on_a() {
        write_and_save_on_a("altro.txt", testing::random_content(13));
        EXPECT_FALSE(a_->placement.contains(chunk_));
        EXPECT_FALSE(placed_.stored.reload().placement.contains(chunk_));
    }

    // `path` reads as `content` on A, and on A and B loaded again from the store.
    void expect_whole_everywhere(const std::string& path, const Bytes& content) {
        EXPECT_TRUE(state::list_staged(*a_->chunk_cache).empty()) << "a copy stays held";
        EXPECT_TRUE(reads_as(*a_, path, content)) << "on A";
        for (const char* device : {"A", "B"}) {
            const state::OpenDisk reloaded = placed_.stored.reload(placed_.disk.backends);
            EXPECT_TRUE(reads_as(reloaded, path, content)) << "reloaded on " << device;
        }
    }

    testing::PlacedDisk placed_{{"mem:a", "mem:b", "mem:c"}};
    storage::testing::TempFolder folder_;
    Bytes trashed_;
    Hash chunk_;
    u128 trash_id_ = 0;
    std::optional<state::OpenDisk> a_;
    std::optional<state::OpenDisk> b_;
};

struct Case {
    const char* name;
    bool cached_on_a;  // A read the file before the release
    const char* path;  // where A's file with the released bytes ends up
    std::function<void(ReleaseAcrossDevicesTest&)> act_on_a;
};

class AfterReleaseTest : public ReleaseAcrossDevicesTest,
                         public ::testing::WithParamInterface<Case> {};

TEST_P(AfterReleaseTest, ReadsBackWholeOnBothDevices) {
    if (GetParam().cached_on_a) cache_on_a();
    release_on_b();
    GetParam().act_on_a(*this);
    expect_whole_everywhere(GetParam().path, trashed_);
}

INSTANTIATE_TEST_SUITE_P(ReleaseAcrossDevices, AfterReleaseTest,
                         ::testing::Values(Case{"RestoreFromTheTrash", true, "vecchio.txt",
                                                [](ReleaseAcrossDevicesTest& t) {
                                                    ASSERT_TRUE(t.restore_and_save_on_a());
                                                }},
                                           Case{"RewriteOfTheSameBytes", false, "copia.txt",
                                                [](ReleaseAcrossDevicesTest& t) {
                                                    t.write_and_save_on_a("copia.txt", t.trashed_);
                                                }},
                                           Case{"UnrelatedSaveThenNewWrite", false, "copia.txt",
                                                [](ReleaseAcrossDevicesTest& t) {
                                                    t.unrelated_save_on_a();
                                                    t.write_and_save_on_a("copia.txt", t.trashed_);
                                                }}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// When the storages refuse the copy A gets back, it waits staged for the drain, unplaced.
TEST_F(ReleaseAcrossDevicesTest, RecoveredChunkTheStoragesRefuseIsStaged) {
    cache_on_a();
    release_on_b();
    const storage::Fault refusal =
        storage::Fault::fail(storage::StorageError::backend("rifiutato"));
    for (const testing::TestBackend& backend : placed_.backends) {
        backend.faulty->add_fault(storage::BackendOperation::Put, refusal);
        backend.faulty->add_fault(storage::BackendOperation::PutReturningId, refusal);
    }
    ASSERT_TRUE(restore_and_save_on_a());
    EXPECT_FALSE(a_->placement.contains(chunk_));
    EXPECT_EQ(state::list_staged(*a_->chunk_cache),
              std::vector<std::string>{state::to_hex(chunk_.bytes)});
    EXPECT_TRUE(placed_.stored.reload().fat.fat_resolve_path("vecchio.txt"));
}

// A restore whose content is neither stored nor in A's cache is refused, and the stored state
// names no file that does not read.
TEST_F(ReleaseAcrossDevicesTest, RestoreOfReleasedContentNotCachedIsRefused) {
    release_on_b();
    const auto saved = restore_and_save_on_a();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message().find("\"vecchio.txt\" non più disponibile"),
              std::string::npos)
        << saved.error().message();
    const state::OpenDisk stored = placed_.stored.reload(placed_.disk.backends);
    EXPECT_FALSE(stored.fat.fat_resolve_path("vecchio.txt"));
    EXPECT_TRUE(reads_as(stored, "resta.txt", testing::random_content(12)));
}

}  // namespace
}  // namespace velmora::engine::release_across_devices_test
