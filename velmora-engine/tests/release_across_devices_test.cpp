#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/restore_check.hpp>
#include <velmora/engine/unreferenced_release.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/state/trash.hpp>
#include <velmora/state/unplaced_chunks.hpp>
#include <velmora/storage/forwarding_store.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "placed_disk.hpp"

namespace velmora::engine::release_across_devices_test {
namespace {

using storage::testing::run_task;
using testing::Bytes;

constexpr std::uint32_t kTrashedSeed = 11;
constexpr std::uint32_t kKeptSeed = 12;

::testing::AssertionResult reads_as(const state::OpenDisk& disk, const std::string& path,
                                    const Bytes& content) {
    const auto read = testing::read_path(disk, path);
    if (!read) return ::testing::AssertionFailure() << path << ": " << read.error();
    if (*read != content) return ::testing::AssertionFailure() << path << ": other bytes";
    return ::testing::AssertionSuccess();
}

// A's record store, which lets another device's release land once, right before A's next full
// state reaches the store: after A's follow, before its put.
class ReleaseBeforePutStore final : public storage::ForwardingStore {
  public:
    ReleaseBeforePutStore(std::shared_ptr<storage::BlobStore> inner, std::string state_key,
                          std::function<Task<bool>()> release)
        : ForwardingStore(std::move(inner)),
          state_key_(std::move(state_key)),
          release_(std::move(release)) {}

    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        if (key == state_key_ && release_) released_ = co_await std::exchange(release_, nullptr)();
        co_return co_await ForwardingStore::put(key, bytes);
    }

    bool released_ = false;  // the release ran, and removed the chunk

  private:
    std::string state_key_;
    std::function<Task<bool>()> release_;
};

// A record store that refuses every put under one key, as a release cut before its note would
// leave it.
class RefusingKeyStore final : public storage::ForwardingStore {
  public:
    RefusingKeyStore(std::shared_ptr<storage::BlobStore> inner, std::string key)
        : ForwardingStore(std::move(inner)), key_(std::move(key)) {}

    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        if (key == key_) co_return std::unexpected(storage::StorageError::backend("rifiutato"));
        co_return co_await ForwardingStore::put(key, bytes);
    }

  private:
    std::string key_;
};

// Two devices A and B that loaded one stored disk whose file "vecchio.txt" lies in the trash
// (one placed chunk) beside "resta.txt"; A keeps a chunk cache, or none but the spare one every
// disk of a space has, and uploads its writes at once. B then releases what it no longer
// refers to, deleting the fragments, while A still holds the state it loaded.
class ReleaseAcrossDevicesTest : public ::testing::Test {
  public:
    void SetUp() override {
        trashed_ = placed_.put_placed_file("vecchio.txt", kTrashedSeed);
        chunk_ = placed_.disk.fat.resolve_path_node("vecchio.txt").value()->chunks.front().id;
        kept_ = placed_.put_placed_file("resta.txt", kKeptSeed);
        trash_id_ = state::fat_remove_path(placed_.disk, "vecchio.txt", 1000).value();
        ASSERT_TRUE(testing::commit(placed_.disk));
        a_.emplace(placed_.stored.reload(placed_.disk.backends));
        if (a_has_cache()) {
            a_->chunk_cache = std::make_shared<const state::ChunkCache>(
                state::open_chunk_cache(folder_.path() / "chunks", 1 << 20).value());
        } else {
            a_->spare_chunk_cache = state::ChunkCache{folder_.path() / "spare", 1 << 20};
        }
        a_->stage_through_cache = false;
        b_.emplace(placed_.stored.reload(placed_.disk.backends));
    }

    [[nodiscard]] bool a_has_cache() const { return with_cache_; }

    // A read of the file on A before the release leaves its chunk in A's cache.
    void cache_on_a() {
        const auto sealed =
            run_task(storage::get_chunk_fragments(placed_.disk.backends, a_->placement.at(chunk_)));
        ASSERT_TRUE(state::cache_put(*a_->chunk_cache, chunk_, sealed.value()));
    }

    // Answers whether the release removed the file's chunk.
    Task<bool> empty_trash_on_b() {
        b_->trash.clear();
        const auto report = co_await release_unreferenced(*b_);
        co_return report && report->chunks_removed == 1U;
    }

    void release_on_b() {
        const std::size_t before = placed_.stored_objects();
        ASSERT_TRUE(run_task(empty_trash_on_b()));
        ASSERT_LT(placed_.stored_objects(), before);
    }

    void delete_for_good_on_b(const std::string& path) {
        ASSERT_TRUE(state::fat_delete_path(*b_, path));
        ASSERT_TRUE(run_task(release_unreferenced(*b_)));
    }

    std::expected<void, state::CoreError> restore_and_save_on_a() {
        if (auto held = run_task(check_trash_entry_restorable(*a_, trash_id_)); !held)
            return std::unexpected(held.error());
        if (auto restored = state::restore_trash_entry(*a_, trash_id_, false); !restored)
            return std::unexpected(restored.error());
        a_->full_state_due = true;
        return testing::commit(*a_);
    }

    void write_on_a(const std::string& path, const Bytes& content) {
        ASSERT_TRUE(run_task(stage_file_content(*a_, path, content, true)));
    }

    void write_and_save_on_a(const std::string& path, const Bytes& content) {
        write_on_a(path, content);
        ASSERT_TRUE(testing::commit(*a_, CommitMode::FullState));
    }

    // `path` reads as `content` on A, and on A and B loaded again from the store.
    void expect_whole_everywhere(const std::string& path, const Bytes& content) {
        EXPECT_TRUE(reads_as(*a_, path, content)) << "on A";
        for (const char* device : {"A", "B"}) {
            const state::OpenDisk reloaded = placed_.stored.reload(placed_.disk.backends);
            EXPECT_TRUE(reads_as(reloaded, path, content)) << "reloaded on " << device;
        }
    }

    bool with_cache_ = true;
    testing::PlacedDisk placed_{{"mem:a", "mem:b", "mem:c"}};
    storage::testing::TempFolder folder_;
    Bytes trashed_;
    Bytes kept_;
    Hash chunk_;
    u128 trash_id_ = 0;
    std::optional<state::OpenDisk> a_;
    std::optional<state::OpenDisk> b_;
};

std::string cache_name(bool with_cache) {
    return with_cache ? "WithChunkCache" : "WithoutChunkCache";
}

struct Case {
    const char* name;
    const char* path;  // the file of A that must read back everywhere
    std::function<void(ReleaseAcrossDevicesTest&)> act;
    std::function<Bytes(const ReleaseAcrossDevicesTest&)> content;
};

Bytes trashed(const ReleaseAcrossDevicesTest& t) {
    return t.trashed_;
}

Bytes edited(const ReleaseAcrossDevicesTest& t) {
    Bytes content = t.kept_;
    content.front() ^= 1;
    return content;
}

const Case kCases[] = {
    {"RewriteOfTheSameBytes", "copia.txt",
     [](ReleaseAcrossDevicesTest& t) {
         t.release_on_b();
         t.write_and_save_on_a("copia.txt", t.trashed_);
     },
     trashed},
    {"UnrelatedSaveThenNewWrite", "copia.txt",
     [](ReleaseAcrossDevicesTest& t) {
         t.release_on_b();
         t.write_and_save_on_a("altro.txt", testing::random_content(13));
         EXPECT_FALSE(t.a_->placement.contains(t.chunk_));
         t.write_and_save_on_a("copia.txt", t.trashed_);
     },
     trashed},
    {"ReleaseStoredBetweenFollowAndPut", "copia.txt",
     [](ReleaseAcrossDevicesTest& t) {
         t.write_on_a("copia.txt", t.trashed_);
         const auto racing = std::make_shared<ReleaseBeforePutStore>(
             t.a_->record_store, state::state_object_key(t.a_->disk_id),
             [&t] { return t.empty_trash_on_b(); });
         t.a_->record_store = racing;
         ASSERT_TRUE(testing::commit(*t.a_, CommitMode::FullState));
         EXPECT_TRUE(racing->released_);
     },
     trashed},
    {"DeleteForGoodWhileTheOtherEdits", "resta.txt",
     [](ReleaseAcrossDevicesTest& t) {
         t.delete_for_good_on_b("resta.txt");
         t.write_and_save_on_a("resta.txt", edited(t));
     },
     edited},
};

class AfterReleaseTest : public ReleaseAcrossDevicesTest,
                         public ::testing::WithParamInterface<std::tuple<Case, bool>> {
  public:
    void SetUp() override {
        with_cache_ = std::get<1>(GetParam());
        ReleaseAcrossDevicesTest::SetUp();
    }
};

TEST_P(AfterReleaseTest, EverySaveSucceedsAndReadsBackOnBothDevices) {
    const Case& acted = std::get<0>(GetParam());
    acted.act(*this);
    expect_whole_everywhere(acted.path, acted.content(*this));
    EXPECT_TRUE(
        state::list_staged(
            *state::open_chunk_cache(
                a_has_cache() ? folder_.path() / "chunks" : folder_.path() / "spare", 1 << 20))
            .empty())
        << "a copy stays held";
}

INSTANTIATE_TEST_SUITE_P(ReleaseAcrossDevices, AfterReleaseTest,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Case, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    cache_name(std::get<1>(info.param));
                         });

class EitherCacheTest : public ReleaseAcrossDevicesTest,
                        public ::testing::WithParamInterface<bool> {
  public:
    void SetUp() override {
        with_cache_ = GetParam();
        ReleaseAcrossDevicesTest::SetUp();
    }
};

INSTANTIATE_TEST_SUITE_P(ReleaseAcrossDevices, EitherCacheTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return cache_name(info.param);
                         });

// A restore whose content is neither stored nor held here is refused at the restore, naming
// the file; the trash keeps the entry, and A's saves go on.
TEST_P(EitherCacheTest, RestoreOfReleasedContentNotHeldIsRefusedUpFront) {
    release_on_b();
    const auto restored = restore_and_save_on_a();
    ASSERT_FALSE(restored);
    EXPECT_NE(restored.error().message().find("vecchio.txt\" non più disponibile"),
              std::string::npos)
        << restored.error().message();
    EXPECT_EQ(a_->trash.size(), 1U);
    write_and_save_on_a("altro.txt", testing::random_content(13));
    expect_whole_everywhere("altro.txt", testing::random_content(13));
    EXPECT_FALSE(placed_.stored.reload().fat.fat_resolve_path("vecchio.txt"));
}

// Content another device freed that A still names, with no copy here, holds up nothing: the
// save succeeds, A's other files are stored, and the moved file stays named incomplete.
TEST_P(EitherCacheTest, ContentFreedElsewhereDoesNotHoldUpTheOtherFiles) {
    delete_for_good_on_b("resta.txt");
    ASSERT_TRUE(a_->fat.fat_rename("resta.txt", "spostato.txt", false));
    write_and_save_on_a("altro.txt", testing::random_content(13));
    expect_whole_everywhere("altro.txt", testing::random_content(13));
    const state::OpenDisk reloaded = placed_.stored.reload(placed_.disk.backends);
    EXPECT_TRUE(reloaded.fat.fat_resolve_path("spostato.txt"));
    EXPECT_EQ(state::unplaced_chunk_count(reloaded), 1U);
}

// A restore of content A read before the release gets it back from A's cache.
TEST_F(ReleaseAcrossDevicesTest, RestoreOfReleasedContentTheCacheHoldsReadsBack) {
    cache_on_a();
    release_on_b();
    ASSERT_TRUE(restore_and_save_on_a());
    expect_whole_everywhere("vecchio.txt", trashed_);
}

// A release whose note the store refuses has stored its state already and deletes nothing: the
// fragments stay as orphans, and both states open and read.
TEST_F(ReleaseAcrossDevicesTest, AReleaseCutBeforeItsNoteDeletesNothing) {
    const std::size_t before = placed_.stored_objects();
    b_->record_store = std::make_shared<RefusingKeyStore>(b_->record_store,
                                                          state::release_record_key(b_->disk_id));
    b_->trash.clear();
    const auto report = run_task(release_unreferenced(*b_));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->fragments_removed, 0U);
    EXPECT_EQ(placed_.stored_objects(), before);
    const state::OpenDisk reloaded = placed_.stored.reload(placed_.disk.backends);
    EXPECT_TRUE(reloaded.trash.empty());
    EXPECT_TRUE(reads_as(reloaded, "resta.txt", kept_));
    write_and_save_on_a("copia.txt", trashed_);
    expect_whole_everywhere("copia.txt", trashed_);
}

// A release whose state the store refuses notes nothing: what that state would have dropped is
// still stored, and A restores it.
TEST_F(ReleaseAcrossDevicesTest, AReleaseCutBeforeItsStateLeavesEverythingStored) {
    b_->record_store =
        std::make_shared<RefusingKeyStore>(b_->record_store, state::state_object_key(b_->disk_id));
    b_->trash.clear();
    ASSERT_FALSE(run_task(release_unreferenced(*b_)));
    ASSERT_TRUE(restore_and_save_on_a());
    expect_whole_everywhere("vecchio.txt", trashed_);
}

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

}  // namespace
}  // namespace velmora::engine::release_across_devices_test
