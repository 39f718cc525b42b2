/*
 * Checks that publishing a disk uploads its unplaced chunks, stores the whole state as a
 * checkpoint, and records a snapshot and a size point. Tests stage sealed files in the chunk
 * cache, link them in the file tree, run the publication, then inspect the placement map, the
 * stored versions and the objects on the back ends. Chunks are taken in order, and a failure stops
 * the pass: chunks placed before it stay placed in memory, while no new state is stored. The
 * fixture shares its cache and back ends with the disk, so a test can damage, remove or block what
 * the publication is about to use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>
#include <velmora/engine/publication.hpp>
#include <velmora/engine/upload_context.hpp>
#include <velmora/state/canonical_encoding.hpp>
#include <velmora/state/disk_accounting.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "loaded_disk.hpp"

namespace velmora::engine::publication_test {
namespace {

using storage::BackendOperation;
using storage::BlobStoreOperation;
using storage::Fault;
using storage::QuotaInfo;
using storage::StorageError;
using storage::testing::run_task;
using testing::commit;

constexpr std::uint64_t kCreatedAt = 1700000000;
// The position in this array is also the position in memories_, faulty_ and the disk's back-end
// list, so one index means the same back end in all four.
constexpr std::array<const char*, 3> kBackendIds = {"mem:a", "mem:b", "mem:c"};

std::vector<std::uint8_t> random_content(std::uint32_t seed) {
    // The generator's output is fixed by the standard, so a seed gives the same bytes on each run,
    // and tests use different seeds to get different chunks.
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(3000);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// A stored disk with a chunk cache, 4+2 over three in-memory back ends that can be made to
// fail, and its first whole state stored.
class PublicationTest : public ::testing::Test {
  protected:
    PublicationTest() {
        for (const char* id : kBackendIds) {
            memories_.push_back(std::make_shared<storage::MemoryBackend>(id));
            // The disk sees only the faulty wrapper. The tests keep the memory back end beneath it
            // to set quotas and count objects without passing through the faults.
            faulty_.push_back(std::make_shared<storage::FaultyBackend>(memories_.back()));
            disk_.backends.push_back(faulty_.back());
        }
        auto cache = state::open_chunk_cache(folder_.path() / "chunks", 1 << 20);
        EXPECT_TRUE(cache);
        // The disk and the fixture hold the same cache, so an entry changed through cache_ is what
        // the next publication reads.
        cache_ = std::make_shared<const state::ChunkCache>(std::move(*cache));
        disk_.chunk_cache = cache_;
        // This stores the first version of the state object, which is why one publication later
        // leaves two versions. Later commits can then write journal entries instead.
        EXPECT_TRUE(commit(disk_));
    }

    // The content sealed as one chunk, staged in the cache and linked at `path`, as a flush
    // leaves a written file.
    storage::SealedChunk stage_file(const std::string& path, std::uint32_t seed) {
        const std::vector<std::uint8_t> content = random_content(seed);
        const auto key = disk_.root_key->view();
        storage::SealedChunk sealed = storage::seal_chunk(key, content);
        // The ciphertext exists only in the cache at this point and the placement map has no entry
        // for it, which is what makes the chunk unplaced for the next publication.
        EXPECT_TRUE(state::cache_put_staged(*cache_, sealed.id, sealed.ciphertext));
        state::FileNode node{.chunks = {storage::make_chunk_ref(content.size(), sealed, key,
                                                                disk_.chunk_keys_masked)},
                             .size = content.size(),
                             .completo = true};
        EXPECT_TRUE(disk_.fat.fat_update_node(path, std::move(node)));
        return sealed;
    }

    std::expected<void, state::CoreError> publish(std::string label = "sync",
                                                  std::string kind = "sync") {
        return run_task(publish_changes(disk_, std::move(label), std::move(kind), kCreatedAt));
    }

    [[nodiscard]] std::vector<storage::StoredVersion> state_versions() const {
        return stored_.store().versions(state::state_object_key(stored_.id()));
    }

    // Looks only at the three original back ends, so fragments sent to the targets of a move are
    // not counted.
    [[nodiscard]] std::size_t objects_on_backends() const {
        std::size_t objects = 0;
        for (const auto& memory : memories_) objects += run_task(memory->list("")).value().size();
        return objects;
    }

    // Must stay declared before disk_, which is created from it: members are initialised in
    // declaration order.
    testing::StoredDisk stored_;
    state::OpenDisk disk_ = stored_.create();
    storage::testing::TempFolder folder_;
    std::shared_ptr<const state::ChunkCache> cache_;
    std::vector<std::shared_ptr<storage::MemoryBackend>> memories_;
    std::vector<std::shared_ptr<storage::FaultyBackend>> faulty_;
};

// Each back end's quota answer (none: the call fails), and the expected ranking as groups of
// back ends, best first; within a group the back ends tie and go by the smaller score.
struct QuotaCase {
    const char* name;
    std::array<std::optional<QuotaInfo>, 3> quotas;
    std::vector<std::vector<std::size_t>> ranked_groups;
};

class PublicationOrderTest : public PublicationTest,
                             public ::testing::WithParamInterface<QuotaCase> {
  protected:
    // The back-end indices in upload order for the chunk.
    [[nodiscard]] std::vector<std::size_t> expected_order(const Hash& chunk_id) const {
        std::vector<std::size_t> order;
        // The group is copied because the sort below reorders it and the parameter is const.
        for (std::vector<std::size_t> group : GetParam().ranked_groups) {
            // Scores depend on the chunk id, so the order among tied back ends can differ from
            // chunk to chunk and cannot be written into the case table.
            std::ranges::sort(group, {}, [&](std::size_t i) {
                return storage::placement_score(chunk_id.bytes, kBackendIds[i]);
            });
            order.insert(order.end(), group.begin(), group.end());
        }
        return order;
    }
};

TEST_P(PublicationOrderTest, FragmentsGoRoundTheBackEndsInQuotaOrder) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (const auto& quota = GetParam().quotas[i]) {
            memories_[i]->set_quota(*quota);
        } else {
            // The fault sits on the wrapper, so the quota call itself fails rather than answering
            // with empty numbers.
            faulty_[i]->add_fault(BackendOperation::Quota, Fault::fail(StorageError::offline()));
        }
    }
    const storage::SealedChunk sealed = stage_file("a", 1);
    ASSERT_TRUE(publish());

    const storage::PlacementEntry& entry = disk_.placement.at(sealed.id);
    EXPECT_EQ(entry.ec, (std::pair<std::uint8_t, std::uint8_t>{4, 2}));
    EXPECT_EQ(entry.ct_len, sealed.ciphertext.size());
    const std::vector<std::size_t> order = expected_order(sealed.id);
    ASSERT_EQ(entry.fragments.size(), 6u);
    for (std::uint16_t k = 0; k < 6; ++k) {
        EXPECT_EQ(entry.fragments[k].index, k);
        // Six fragments over three back ends go round twice: fragments 0 and 3 land on the best
        // one, 1 and 4 on the second, 2 and 5 on the third.
        EXPECT_EQ(entry.fragments[k].backend, kBackendIds[order[k % 3]]) << "fragment " << k;
    }
    EXPECT_EQ(run_task(storage::get_chunk_fragments(disk_.backends, entry)), sealed.ciphertext);
}

// QuotaInfo holds used, total and free. In the first case total - used gives 10, 30 and 20, hence
// the order 1, 2, 0, although back end 0 reports 5000 free. A missing used or total counts as
// unlimited even when free is reported. Used 200 of 100 must count as 0, tied with 5 of 5; a plain
// unsigned subtraction would wrap to a huge number and rank that back end first.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublicationOrderTest,
    ::testing::Values(
        // The reported `free` field plays no part: total - used does.
        QuotaCase{"MostFreeFirst",
                  {QuotaInfo{90, 100, 5000}, QuotaInfo{70, 100, {}}, QuotaInfo{80, 100, {}}},
                  {{1}, {2}, {0}}},
        QuotaCase{"EqualFreeBySmallerScore",
                  {QuotaInfo{50, 100, {}}, QuotaInfo{50, 100, {}}, QuotaInfo{50, 100, {}}},
                  {{0, 1, 2}}},
        QuotaCase{"MissingNumberCountsAsUnlimited",
                  {QuotaInfo{10, 100, {}}, QuotaInfo{5, {}, {}}, QuotaInfo{{}, 100, 100}},
                  {{1, 2}, {0}}},
        QuotaCase{"FailingQuotaCountsAsUnlimited",
                  {QuotaInfo{10, 100, {}}, std::nullopt, QuotaInfo{90, 100, {}}},
                  {{1}, {0}, {2}}},
        QuotaCase{"UsedBeyondTotalIsNoSpace",
                  {QuotaInfo{200, 100, {}}, QuotaInfo{99, 100, {}}, QuotaInfo{5, 5, {}}},
                  {{1}, {0, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

// With a single back end there is nothing to rank, so the quota must not be asked for. All 4 + 2
// fragments go to it, giving six put calls.
TEST_F(PublicationTest, OneBackEndTakesEveryFragmentWithoutAQuotaCall) {
    auto counting = std::make_shared<storage::CountingBackend>(memories_[0]);
    disk_.backends = {counting};
    const storage::SealedChunk sealed = stage_file("a", 1);
    ASSERT_TRUE(publish());
    EXPECT_EQ(counting->calls(BackendOperation::Quota), 0u);
    EXPECT_EQ(counting->calls(BackendOperation::PutReturningId), 6u);
    for (const storage::FragmentLoc& fragment : disk_.placement.at(sealed.id).fragments) {
        EXPECT_EQ(fragment.backend, "mem:a");
    }
}

TEST_F(PublicationTest, PreparedWriteIsAPublishedSavePointNotYetStored) {
    stage_file("a", 1);
    // Both kinds of write are summed, so the comparison after the call proves that preparing
    // stored neither a plain state nor a checkpoint.
    const std::uint64_t puts = stored_.store().calls(BlobStoreOperation::PutCheckpoint) +
                               stored_.store().calls(BlobStoreOperation::Put);
    const auto write = run_task(prepare_publication(disk_, "sync", "sync", kCreatedAt));
    ASSERT_TRUE(write) << write.error().message();
    EXPECT_EQ(write->key, state::state_object_key(stored_.id()));
    EXPECT_EQ(write->journal_prefix, state::journal_prefix(stored_.id()));
    EXPECT_EQ(write->tree, state::fat_file_paths(disk_.fat));
    EXPECT_TRUE(write->save_point);
    EXPECT_FALSE(write->auto_point);
    EXPECT_TRUE(write->published);
    EXPECT_EQ(write->store, disk_.record_store);
    EXPECT_EQ(stored_.store().calls(BlobStoreOperation::PutCheckpoint) +
                  stored_.store().calls(BlobStoreOperation::Put),
              puts);
    // The full state carries what a journal delta would.
    EXPECT_TRUE(disk_.placements_since_seal.empty());
    EXPECT_TRUE(disk_.fat.pending_nodes().empty());
}

struct LabelCase {
    const char* name;
    const char* label;
    const char* kind;
    const char* title;
};

class PublicationRecordTest : public PublicationTest,
                              public ::testing::WithParamInterface<LabelCase> {};

TEST_P(PublicationRecordTest, WritesACheckpointASnapshotAndASizePoint) {
    stage_file("a", 1);
    ASSERT_TRUE(publish(GetParam().label, GetParam().kind));

    const auto versions = state_versions();
    // One version comes from the fixture's first commit and one from the publication.
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_TRUE(versions.back().checkpoint);
    ASSERT_EQ(disk_.snapshots.size(), 1u);
    const state::SnapshotRecord& record = disk_.snapshots[0];
    EXPECT_EQ(record.label, GetParam().label);
    EXPECT_EQ(record.created_at, kCreatedAt);
    EXPECT_FALSE(record.automatic);
    EXPECT_EQ(record.seq, 1u);
    EXPECT_EQ(record.snapshot, state::map_digest(disk_.fat));
    // Nothing was published before, so the summary is measured against an empty tree and the file
    // counts as added.
    EXPECT_EQ(record.summary.added.names, std::vector<std::string>{"a"});
    EXPECT_EQ(disk_.next_snapshot_seq, 2u);
    ASSERT_EQ(disk_.size_history.size(), 1u);
    const state::SizePoint& point = disk_.size_history[0];
    EXPECT_EQ(point.kind, GetParam().kind);
    EXPECT_EQ(point.title, GetParam().title);
    EXPECT_EQ(point.seq, 1u);
    // Rules out a match between two zeros in the next check, which computes the size again from
    // the disk after the publication.
    EXPECT_GT(point.bytes, 0u);
    EXPECT_EQ(point.bytes, state::stored_bytes(disk_));
}

// The size point takes the label as its title only when the kind is exactly "manual". "Manual"
// with a capital gets an empty title, while the snapshot keeps its label in all three cases.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PublicationRecordTest,
    ::testing::Values(LabelCase{"Sync", "sync", "sync", ""},
                      LabelCase{"Manual", "Prima del viaggio", "manual", "Prima del viaggio"},
                      LabelCase{"OtherKindHasNoTitle", "etichetta", "Manual", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// No file is staged, so no fragment is uploaded, yet the checkpoint, the snapshot and the size
// point are still produced.
TEST_F(PublicationTest, NothingUnplacedStillWritesAllThree) {
    ASSERT_TRUE(publish());
    EXPECT_EQ(objects_on_backends(), 0u);
    EXPECT_TRUE(state_versions().back().checkpoint);
    EXPECT_EQ(disk_.snapshots.size(), 1u);
    EXPECT_EQ(disk_.size_history.size(), 1u);
}

TEST_F(PublicationTest, SummaryIsAgainstThePreviouslyPublishedTree) {
    stage_file("a", 1);
    ASSERT_TRUE(publish());
    stage_file("a", 2);
    stage_file("b", 3);
    // A save point in between moves the change baseline, not the published tree.
    ASSERT_TRUE(commit(disk_, CommitMode::SavePoint));
    ASSERT_TRUE(publish("secondo", "manual"));

    ASSERT_EQ(disk_.snapshots.size(), 2u);
    const state::SnapshotRecord& record = disk_.snapshots[1];
    EXPECT_EQ(record.seq, 2u);
    // Both files were staged before the save point, so a summary measured from there would list
    // neither. Against the first published tree, "b" is new and "a" has new content.
    EXPECT_EQ(record.summary.added.names, std::vector<std::string>{"b"});
    EXPECT_EQ(record.summary.modified.names, std::vector<std::string>{"a"});
    // The published tree becomes the baseline from which the next publication's summary is
    // measured.
    EXPECT_EQ(disk_.snapshot_baseline, state::fat_file_paths(disk_.fat));
}

TEST_F(PublicationTest, OfflineDiskIsRefusedBeforeAnyChange) {
    stage_file("a", 1);
    disk_.offline = true;
    // Taken after staging, so the comparison below shows that the refusal itself changed nothing
    // in the persistent state.
    const state::DiskState before = state::testing::persistent(disk_);
    const std::uint64_t checkpoints = stored_.store().calls(BlobStoreOperation::PutCheckpoint);

    const auto published = publish();
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().message(),
              "(de)serializzazione dello stato: publish richiede una connessione");
    EXPECT_EQ(state::testing::persistent(disk_), before);
    EXPECT_EQ(stored_.store().calls(BlobStoreOperation::PutCheckpoint), checkpoints);
    EXPECT_EQ(objects_on_backends(), 0u);
}

// Reasons why one chunk cannot be published: its upload is already marked as running, its local
// copy is gone, or its local copy no longer matches what was sealed.
enum class Block : std::uint8_t { InFlight, NotCached, Damaged };

struct BlockCase {
    const char* name;
    Block block;
    const char* text;
};

// "a" can be published; "b", after it in the unplaced order, cannot; "c" comes after both.
class PublicationBlockTest : public PublicationTest,
                             public ::testing::WithParamInterface<BlockCase> {};

TEST_P(PublicationBlockTest, FailsWithItsOwnErrorAndStoresNothing) {
    const storage::SealedChunk a = stage_file("a", 1);
    const storage::SealedChunk b = stage_file("b", 2);
    const storage::SealedChunk c = stage_file("c", 3);
    std::vector<std::uint8_t> damaged = b.ciphertext;
    // Flipping one bit keeps the length unchanged, so the damage can only be found by checking the
    // content.
    damaged[damaged.size() / 2] ^= 1;
    switch (GetParam().block) {
        case Block::InFlight:
            disk_.uploads_in_flight.insert(b.id);
            break;
        case Block::NotCached:
            state::cache_remove(*cache_, b.id);
            break;
        case Block::Damaged:
            // Replaces the bytes under the same id without staging them again; the staged mark set
            // by stage_file remains, as the end of the test checks.
            ASSERT_TRUE(state::cache_put(*cache_, b.id, damaged));
            break;
    }
    const std::size_t states = state_versions().size();

    const auto published = publish();
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().message(), GetParam().text);
    EXPECT_EQ(state_versions().size(), states);
    EXPECT_TRUE(disk_.snapshots.empty());
    EXPECT_TRUE(disk_.placement.contains(a.id));
    EXPECT_FALSE(disk_.placement.contains(b.id));
    // "c" has a good local copy and would have uploaded, so its absence shows that the pass
    // stopped at "b" instead of skipping it.
    EXPECT_FALSE(disk_.placement.contains(c.id));
    // The placement of "a" is not in any stored state yet. It stays listed as unsealed, and its
    // staged copy is only queued for unstaging, because until a state naming the fragments is
    // stored that copy is still needed.
    EXPECT_EQ(disk_.placements_since_seal, std::vector<Hash>{a.id});
    EXPECT_EQ(disk_.chunks_to_unstage, std::vector<Hash>{a.id});
    if (GetParam().block == Block::Damaged) {
        // The damaged copy is neither dropped nor unstaged: a failed publication leaves the local
        // entry as it found it.
        EXPECT_EQ(state::cache_read_and_touch(*cache_, b.id), damaged);
        const auto staged = state::list_staged(*cache_);
        EXPECT_NE(std::ranges::find(staged, state::to_hex(b.id.bytes)), staged.end());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublicationBlockTest,
    ::testing::Values(BlockCase{"ChunkInFlight", Block::InFlight,
                                "una copia è ancora in corso su questo disco"},
                      BlockCase{"ChunkNotCached", Block::NotCached,
                                "chunk non pubblicabile: copia locale assente"},
                      BlockCase{"CachedCopyDamaged", Block::Damaged,
                                "chunk non pubblicabile: copia locale danneggiata"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PublicationTest, DiskWithoutChunkCacheCannotPublishItsUnplacedChunks) {
    stage_file("a", 1);
    // The chunk is still staged in cache_, but the disk can no longer reach it, so the publication
    // reports a missing staged copy and places nothing.
    disk_.chunk_cache = nullptr;
    const auto published = publish();
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error(), state::CoreError(state::CoreError::Kind::StagedCopyMissing));
    EXPECT_TRUE(disk_.placement.empty());
}

TEST_F(PublicationTest, FailedUploadEndsItWhileEarlierChunksStayPlaced) {
    const storage::SealedChunk a = stage_file("a", 1);
    const storage::SealedChunk b = stage_file("b", 2);
    const storage::SealedChunk c = stage_file("c", 3);
    // Each chunk puts two fragments on every back end: the second chunk's fail.
    faulty_[0]->add_fault(BackendOperation::PutReturningId,
                          Fault::fail(StorageError::offline()).after(2).times(2));
    const std::size_t states = state_versions().size();

    const auto published = publish();
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error(), state::CoreError::from_storage(StorageError::offline()));
    EXPECT_EQ(state_versions().size(), states);
    EXPECT_TRUE(disk_.placement.contains(a.id));
    EXPECT_FALSE(disk_.placement.contains(b.id));
    EXPECT_FALSE(disk_.placement.contains(c.id));
    // An offline answer from one back end is returned as an error and does not turn the whole disk
    // offline.
    EXPECT_FALSE(disk_.offline);

    faulty_[0]->clear_faults();
    ASSERT_TRUE(publish());
    // Reading the state back proves that the second publication also stored the placement of "a",
    // which the failed one had left only in memory.
    const state::OpenDisk loaded = stored_.reload(disk_.backends);
    EXPECT_TRUE(loaded.placement.contains(a.id));
    EXPECT_TRUE(loaded.placement.contains(b.id));
    EXPECT_TRUE(loaded.placement.contains(c.id));
}

TEST_F(PublicationTest, PendingMoveTakesTheNewFragments) {
    const state::BackendList targets = {
        std::make_shared<storage::CountingBackend>(std::make_shared<storage::MemoryBackend>("t:1")),
        std::make_shared<storage::CountingBackend>(
            std::make_shared<storage::MemoryBackend>("t:2"))};
    // While a move is pending, new chunks use the target's back ends and its 2 + 1 redundancy
    // instead of the disk's 4 + 2, hence three fragments over two back ends.
    set_backend_list(disk_, storage::UploadTarget{targets, 2, 1});
    const storage::SealedChunk sealed = stage_file("a", 1);
    ASSERT_TRUE(publish());

    const storage::PlacementEntry& entry = disk_.placement.at(sealed.id);
    EXPECT_EQ(entry.ec, (std::pair<std::uint8_t, std::uint8_t>{2, 1}));
    ASSERT_EQ(entry.fragments.size(), 3u);
    for (const storage::FragmentLoc& fragment : entry.fragments) {
        EXPECT_TRUE(fragment.backend == "t:1" || fragment.backend == "t:2") << fragment.backend;
    }
    EXPECT_EQ(objects_on_backends(), 0u);
    EXPECT_EQ(run_task(storage::get_chunk_fragments(targets, entry)), sealed.ciphertext);
}

TEST_F(PublicationTest, StoredPublicationUnstagesClearsTheJournalAndReloads) {
    const storage::SealedChunk a = stage_file("a", 1);
    ASSERT_TRUE(commit(disk_));  // a journal entry for the publication to fold in
    ASSERT_EQ(stored_.store().versions(state::journal_object_key(stored_.id(), 0)).size(), 1u);
    const storage::SealedChunk pinned = stage_file("pinned", 2);
    // Pinning separates two effects of a stored publication: both chunks lose their staged mark,
    // but only the unpinned one also leaves the cache.
    state::mark_pinned(*cache_, pinned.id);

    ASSERT_TRUE(publish());
    EXPECT_TRUE(state::list_staged(*cache_).empty());
    EXPECT_FALSE(state::cache_contains(*cache_, a.id));
    EXPECT_TRUE(state::cache_contains(*cache_, pinned.id));
    EXPECT_TRUE(stored_.store().versions(state::journal_object_key(stored_.id(), 0)).empty());
    // The journal entry is folded into the full state and removed, so numbering starts again at 0.
    EXPECT_EQ(disk_.journal_counter, 0u);
    EXPECT_EQ(disk_.change_baseline, state::fat_file_paths(disk_.fat));

    const state::OpenDisk loaded = stored_.reload(disk_.backends);
    // Equality after a reload shows that the publication left nothing persistent in memory that
    // the store does not hold.
    EXPECT_EQ(state::testing::persistent(loaded), state::testing::persistent(disk_));
    EXPECT_EQ(loaded.placement.size(), 2u);
}

}  // namespace
}  // namespace velmora::engine::publication_test
