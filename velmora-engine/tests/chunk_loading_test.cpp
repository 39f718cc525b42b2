/*
 * Checks from where load_chunk gets a chunk and what it does when a source fails: the plain cache
 * in memory, the chunk cache on disk, or a rebuild from fragments. Reads pass a call counter
 * first, then a fault layer, then a local folder, so the tests can tell a cache hit from a fetch
 * and make fetches fail. The other fixtures build on the first one and run their tests with a flag
 * both off and on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>
#include <velmora/crypto/hashing.hpp>
#include <velmora/engine/chunk_loading.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/local_backend.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "content_fixtures.hpp"
#include "disk_samples.hpp"

namespace velmora::engine::chunk_loading_test {
namespace {

using storage::BackendOperation;
using storage::Fault;
using storage::StorageError;
using storage::StorageErrorKind;
using storage::testing::run_task;

// A 4+2 disk over three local back ends, each behind a fault and a call counter, with a chunk
// cache; one file of 3000 bytes sealed as one placed chunk.
class ChunkLoadingTest : public ::testing::Test {
  protected:
    // The counter wraps the fault layer, so a read that is made to fail still counts as a call.
    ChunkLoadingTest() {
        for (const char* id : {"local:a", "local:b", "local:c"}) {
            auto local = std::make_shared<storage::LocalBackend>(id, folder_.path() / id);
            faulty_.push_back(std::make_shared<storage::FaultyBackend>(local));
            counting_.push_back(std::make_shared<storage::CountingBackend>(faulty_.back()));
            disk_.backends.push_back(counting_.back());
        }
        // Sealing needs the back ends in place, as it puts the fragments there and records the
        // placement in the disk. The single size makes one chunk of all 3000 bytes.
        node_ = testing::sealed_node(disk_, content_, {content_.size()});
    }

    // Called by the tests that need it; the constructor leaves the disk without this cache.
    void attach_chunk_cache() {
        disk_.chunk_cache = std::make_shared<const state::ChunkCache>(
            state::open_chunk_cache(folder_.path() / "chunks", 1 << 20).value());
    }

    // Adds up one kind of read over the three back ends. Plain gets, such as a test's own look at
    // a fragment, are not in the sum.
    [[nodiscard]] std::uint64_t fragment_gets() const {
        std::uint64_t gets = 0;
        for (const auto& counting : counting_)
            gets += counting->calls(BackendOperation::GetWithHint);
        return gets;
    }

    [[nodiscard]] const storage::ChunkRef& chunk() const { return node_.chunks.front(); }

    state::ChunkLoad load() { return run_task(load_chunk(disk_, chunk())); }

    state::OpenDisk disk_ = state::testing::empty_disk();
    storage::testing::TempFolder folder_;
    std::vector<std::shared_ptr<storage::FaultyBackend>> faulty_;
    std::vector<std::shared_ptr<storage::CountingBackend>> counting_;
    std::vector<std::uint8_t> content_ = testing::random_bytes(3000, 7);
    state::FileNode node_;
};

TEST_F(ChunkLoadingTest, FetchedChunkEntersBothCachesAndIsThenReadFromMemory) {
    attach_chunk_cache();
    ASSERT_EQ(load(), content_);
    const std::uint64_t gets = fragment_gets();
    // With 4+2, four fragments are the least that can rebuild the chunk; a load may ask for more,
    // so this is a lower bound.
    EXPECT_GE(gets, 4u);
    EXPECT_TRUE(state::cache_contains(*disk_.chunk_cache, chunk().id));

    // With the copy on disk gone, the next load can avoid the back ends only through the plain
    // cache, which the unchanged count confirms.
    state::cache_remove(*disk_.chunk_cache, chunk().id);
    ASSERT_EQ(load(), content_);
    EXPECT_EQ(fragment_gets(), gets);
    // A hit in memory does not put the chunk back into the cache on disk.
    EXPECT_FALSE(state::cache_contains(*disk_.chunk_cache, chunk().id));
    // One hit for two loads: the first had to fetch.
    EXPECT_EQ(disk_.plain_cache->stats().hits, 1u);
}

TEST_F(ChunkLoadingTest, StagedChunkLoadsFromTheChunkCacheWithoutPlacement) {
    attach_chunk_cache();
    // Takes away the way to the fragments, so the staged copy is the one source left.
    disk_.placement.clear();
    ASSERT_TRUE(state::cache_put_staged(*disk_.chunk_cache, chunk().id,
                                        testing::sealed_bytes(disk_, content_)));
    EXPECT_EQ(load(), content_);
    EXPECT_EQ(fragment_gets(), 0u);
}

TEST_F(ChunkLoadingTest, ChunkNeitherCachedNorPlacedIsMissing) {
    attach_chunk_cache();
    disk_.placement.clear();
    // Having no source at all is an error kind of its own, distinct from a storage error for a
    // copy that exists but does not open.
    EXPECT_EQ(load(), std::unexpected(state::CoreError(state::CoreError::Kind::ChunkMissing)));
}

// The parameter says whether the damaged copy is pinned, so each test shows that pinning does not
// change how damage is handled.
class DamagedCachedCopyTest : public ChunkLoadingTest, public ::testing::WithParamInterface<bool> {
  protected:
    [[nodiscard]] bool pinned() const { return GetParam(); }

    // The chunk's cached copy with one byte flipped, pinned when the case says so.
    std::vector<std::uint8_t> cache_damaged_copy() {
        attach_chunk_cache();
        std::vector<std::uint8_t> damaged = testing::sealed_bytes(disk_, content_);
        // Flips the lowest bit of the middle byte. The length stays the same, so a size check
        // would not show the damage.
        damaged[damaged.size() / 2] ^= 1;
        EXPECT_TRUE(state::cache_put(*disk_.chunk_cache, chunk().id, damaged));
        if (pinned()) state::mark_pinned(*disk_.chunk_cache, chunk().id);
        return damaged;
    }
};

TEST_P(DamagedCachedCopyTest, IsReplacedByTheRebuildFromItsFragments) {
    (void)cache_damaged_copy();

    EXPECT_EQ(load(), content_);
    EXPECT_GE(fragment_gets(), 4u);
    // The damaged bytes were overwritten by the rebuilt ones. Comparing with a fresh sealing works
    // because sealing this content again yields the same bytes.
    EXPECT_EQ(state::cache_read_and_touch(*disk_.chunk_cache, chunk().id),
              testing::sealed_bytes(disk_, content_));
    // The replacement keeps the pin as it was, set or unset.
    EXPECT_EQ(state::is_pinned(*disk_.chunk_cache, chunk().id), pinned());
}

TEST_P(DamagedCachedCopyTest, OfAnUnplacedChunkStaysAndFailsTheLoad) {
    const std::vector<std::uint8_t> damaged = cache_damaged_copy();
    // Without a placement there are no fragments to rebuild from, so the damaged copy is all there
    // is.
    disk_.placement.clear();

    const state::ChunkLoad loaded = load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), state::CoreError::Kind::Storage);
    // The crypto kind tells that the copy was found and did not open, rather than that the chunk
    // was missing.
    EXPECT_EQ(loaded.error().payload_if<StorageError>()->kind, StorageErrorKind::Crypto);
    EXPECT_EQ(fragment_gets(), 0u);
    // The copy stays byte for byte, since nothing could be put in its place.
    EXPECT_EQ(state::cache_read_and_touch(*disk_.chunk_cache, chunk().id), damaged);
    // Content that failed to open must not reach the plain cache, where a later load would find
    // it.
    EXPECT_EQ(disk_.plain_cache->stats().entries, 0u);
}

INSTANTIATE_TEST_SUITE_P(PinnedOrNot, DamagedCachedCopyTest, ::testing::Bool());

// A fragment replaced by other bytes of the same length whose recorded hash was made to match:
// only opening the rebuild shows it, and the spare fragments must then be tried.
TEST_F(ChunkLoadingTest, RebuildThatDoesNotOpenIsRetriedWithTheSpareFragments) {
    // With 2+2, two of the four fragments are enough. Spoiling the one at index 0 leaves three
    // good ones, so a retry can do without it.
    disk_.data_count = 2;
    disk_.parity_count = 2;
    // Drops the 4+2 placement made by the constructor, so that the chunk is placed anew with the
    // counts set above.
    disk_.placement.clear();
    node_ = testing::sealed_node(disk_, content_, {content_.size()});
    for (storage::FragmentLoc& fragment : disk_.placement.fragments_at(chunk().id)) {
        if (fragment.index != 0) continue;
        // Goes to the layer below the counter, by back end id, to swap the stored bytes directly.
        const auto holder = std::ranges::find_if(
            faulty_, [&](const auto& backend) { return backend->id() == fragment.backend; });
        ASSERT_NE(holder, faulty_.end());
        const auto original = run_task((*holder)->get(fragment.object_key));
        ASSERT_TRUE(original);
        std::vector<std::uint8_t> forged = testing::random_bytes(original->size(), 11);
        ASSERT_TRUE(run_task((*holder)->put(fragment.object_key, forged)));
        fragment.frag_hash.bytes = crypto::content_hash(forged);
    }

    EXPECT_EQ(load(), content_);
}

TEST_F(ChunkLoadingTest, RevokedFragmentReadsSetTheSharedFlag) {
    // All three back ends fail, so there are no spare fragments to fall back on.
    for (const auto& faulty : faulty_) {
        faulty->add_fault(BackendOperation::GetWithHint, Fault::fail(StorageError::auth_revoked()));
    }
    const state::ChunkLoad loaded = load();
    ASSERT_FALSE(loaded);
    const auto* error = loaded.error().payload_if<StorageError>();
    ASSERT_NE(error, nullptr);
    // The failures of the single fragments come back as one error, which still tells that access
    // was revoked.
    EXPECT_EQ(error->kind, StorageErrorKind::FragmentsUnavailable);
    EXPECT_TRUE(error->revoked);
    EXPECT_TRUE(disk_.auth_revoked->load());
}

TEST_F(ChunkLoadingTest, OtherFetchFailuresLeaveTheFlagAlone) {
    for (const auto& faulty : faulty_) {
        faulty->add_fault(BackendOperation::GetWithHint, Fault::fail(StorageError::offline()));
    }
    const state::ChunkLoad loaded = load();
    ASSERT_FALSE(loaded);
    // The same kind as for revoked access, so the kind alone does not tell the two cases apart;
    // the flag does.
    EXPECT_EQ(loaded.error().payload_if<StorageError>()->kind,
              StorageErrorKind::FragmentsUnavailable);
    EXPECT_FALSE(disk_.auth_revoked->load());
}

class ChunkKeyMaskingTest : public ChunkLoadingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ChunkKeyMaskingTest, OpensWithTheRecordedKeyEitherWay) {
    // Set before sealing, so that the node is sealed under the setting being tested.
    disk_.chunk_keys_masked = GetParam();
    // Splits the 3000 bytes into chunks of 1000 and 2000; the second one, loaded below, holds
    // bytes 1000 to 2999.
    const state::FileNode node = testing::sealed_node(disk_, content_, {1000, 2000});
    EXPECT_EQ(run_task(load_chunk(disk_, node.chunks[1])),
              std::vector<std::uint8_t>(content_.begin() + 1000, content_.end()));
}

INSTANTIATE_TEST_SUITE_P(MaskedOrNot, ChunkKeyMaskingTest, ::testing::Bool());

}  // namespace
}  // namespace velmora::engine::chunk_loading_test
