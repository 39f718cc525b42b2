/*
 * Writes file content to an open disk and checks where its chunks end up: uploaded as fragments
 * and recorded in the placement map, or staged in the chunk cache to wait. Which way a write goes
 * depends on the attached cache, its write-back setting, the disk's offline flag and the faults
 * injected into the storages. The file node is put at its path only after the chunks are kept, so
 * a failed write leaves the earlier content readable. Call counters show when the storages were
 * left alone, and reads go through an emptied memory cache so that they test what was really kept.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/disk_commit.hpp>
#include <velmora/engine/file_reading.hpp>
#include <velmora/engine/went_offline.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/state/unplaced_chunks.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/file_io.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "content_fixtures.hpp"
#include "disk_samples.hpp"
#include "in_flight_backend.hpp"
#include "loaded_disk.hpp"

namespace velmora::engine::content_staging_test {
namespace {

using storage::BackendOperation;
using storage::Fault;
using storage::StorageError;
using storage::testing::run_task;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMiB = 1 << 20;

// A 4+2 disk over three in-memory back ends, each behind a fault and a call counter; a chunk
// cache (writing back, unless told otherwise) is attached on demand.
class ContentStagingTest : public ::testing::Test {
  protected:
    // The faulty and counting lists share their objects with the disk's back ends, so a test can
    // steer and observe the storages the disk is using. The last call takes no disk: its mark
    // lives outside the fixture, and taking it here discards one left by an earlier test in the
    // same process.
    ContentStagingTest() {
        for (const char* id : {"mem:a", "mem:b", "mem:c"}) {
            faulty_.push_back(std::make_shared<storage::FaultyBackend>(
                std::make_shared<storage::MemoryBackend>(id)));
            counting_.push_back(std::make_shared<storage::CountingBackend>(faulty_.back()));
            disk_.backends.push_back(counting_.back());
        }
        (void)take_went_offline();
    }

    // The returned reference points into disk_.chunk_cache and ends when that pointer is replaced
    // or reset. Attaching again opens the same folder, so what an earlier cache left there is
    // still present.
    const state::ChunkCache& attach_chunk_cache(bool write_back = true) {
        disk_.chunk_cache = std::make_shared<const state::ChunkCache>(
            state::open_chunk_cache(folder_.path() / "chunks", std::uint64_t{1} << 30).value());
        // With true a write stages its chunks and leaves the storages alone; with false it uploads
        // at once and falls back on the cache when that fails.
        disk_.stage_through_cache = write_back;
        return *disk_.chunk_cache;
    }

    // The fault has no count or delay, so fragment puts keep failing until clear_faults. Reads are
    // not affected, which lets tests read back content that was uploaded earlier.
    void make_storages_fail(StorageError error) {
        for (const auto& faulty : faulty_) {
            faulty->add_fault(BackendOperation::PutReturningId, Fault::fail(error));
        }
    }

    std::expected<void, state::CoreError> write(const std::string& path, const Bytes& content,
                                                bool completo = true) {
        return run_task(stage_file_content(disk_, path, content, completo));
    }

    // The file read through a fresh memory cache, so every chunk comes from the chunk cache or
    // the storages.
    FileBytes read_back(const std::string& path) {
        disk_.plain_cache = std::make_shared<state::PlainChunkCache>();
        return run_task(read_file_content(disk_, path));
    }

    [[nodiscard]] std::uint64_t calls(BackendOperation operation) const {
        std::uint64_t calls = 0;
        for (const auto& counting : counting_) calls += counting->calls(operation);
        return calls;
    }
    // One put carries one fragment, so a chunk on this 4+2 disk adds 6 to the sum over the three
    // back ends.
    [[nodiscard]] std::uint64_t fragment_puts() const {
        return calls(BackendOperation::PutReturningId);
    }
    [[nodiscard]] std::uint64_t storage_calls() const {
        return fragment_puts() + calls(BackendOperation::Quota) +
               calls(BackendOperation::GetWithHint);
    }

    // The path must exist, since value() throws otherwise. The node belongs to the file table, so
    // fetch it again after another write to the same path.
    [[nodiscard]] const state::FileNode& node(const std::string& path) const {
        return *disk_.fat.resolve_path_node(path).value();
    }

    // Equal pieces of content share an id and are stored once, so expected storage counts come
    // from this set and not from the length of the chunk list.
    [[nodiscard]] static std::set<Hash> distinct_chunks(const state::FileNode& node) {
        std::set<Hash> ids;
        for (const storage::ChunkRef& chunk : node.chunks) ids.insert(chunk.id);
        return ids;
    }

    state::OpenDisk disk_ = state::testing::empty_disk();
    storage::testing::TempFolder folder_;
    std::vector<std::shared_ptr<storage::FaultyBackend>> faulty_;
    std::vector<std::shared_ptr<storage::CountingBackend>> counting_;
};

// Uploaded runs with no chunk cache at all; Staged attaches one that writes back.
enum class Keeping { Uploaded, Staged };

class ContentRoundTripTest
    : public ContentStagingTest,
      public ::testing::WithParamInterface<std::tuple<std::size_t, Keeping>> {};

TEST_P(ContentRoundTripTest, WrittenContentReadsBack) {
    const auto [size, keeping] = GetParam();
    if (keeping == Keeping::Staged) attach_chunk_cache();
    const Bytes content = testing::random_bytes(size, static_cast<std::uint32_t>(size));

    // The flag is passed as false, unlike the helper's default, so the check below shows that it
    // reaches the node.
    ASSERT_TRUE(write("dir-less file", content, false));
    const state::FileNode& written = node("dir-less file");
    EXPECT_EQ(written.size, size);
    EXPECT_FALSE(written.completo);
    // The expected count comes from the chunker with the disk's own parameters, so the test holds
    // for whatever chunk sizes the disk uses. For size 0 this and all the counts below are 0.
    EXPECT_EQ(written.chunks.size(),
              storage::chunk_cut_points(content, state::chunker_params(disk_)).size());
    const std::size_t chunks = distinct_chunks(written).size();
    if (keeping == Keeping::Staged) {
        EXPECT_EQ(storage_calls(), 0u);
        EXPECT_EQ(state::list_staged(*disk_.chunk_cache).size(), chunks);
        EXPECT_EQ(state::unplaced_chunk_count(disk_), chunks);
    } else {
        EXPECT_EQ(fragment_puts(), 6 * chunks);
        EXPECT_EQ(disk_.placement.size(), chunks);
        // Without a cache, each new placement is also listed as made since the last seal, once per
        // distinct chunk.
        EXPECT_EQ(disk_.placements_since_seal.size(), chunks);
    }

    const FileBytes read = read_back("dir-less file");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, content);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ContentRoundTripTest,
                         ::testing::Combine(::testing::Values(0, 1, 5 * kMiB, 17 * kMiB),
                                            ::testing::Values(Keeping::Uploaded, Keeping::Staged)),
                         [](const auto& info) {
                             // Gives names such as 5242880BytesStaged. gtest allows only letters,
                             // digits and underscores here, and each name must be unique within
                             // the suite.
                             return std::to_string(std::get<0>(info.param)) + "Bytes" +
                                    (std::get<1>(info.param) == Keeping::Staged ? "Staged"
                                                                                : "Uploaded");
                         });

TEST_F(ContentStagingTest, EmptyContentTouchesNoStorageNorCache) {
    // Write-back is off, so a chunk, if there were one, would go to the storages; the zero calls
    // therefore come from the empty content and not from staging.
    const state::ChunkCache& cache = attach_chunk_cache(false);
    ASSERT_TRUE(write("new", {}, true));
    EXPECT_EQ(node("new"), (state::FileNode{.chunks = {}, .size = 0, .completo = true}));
    EXPECT_EQ(storage_calls(), 0u);
    EXPECT_TRUE(state::cache_scan(cache).empty());
}

TEST_F(ContentStagingTest, EqualContentIsStoredOnce) {
    // Zeros cut into equal pieces: one chunk, referenced by each of them.
    const Bytes zeros(12 * kMiB, 0);
    ASSERT_TRUE(write("zeros", zeros));
    const state::FileNode& first = node("zeros");
    // With a single chunk the next comparison could not hold, so the test stops here if the
    // content was not cut.
    ASSERT_GE(first.chunks.size(), 2u);
    const std::size_t chunks = distinct_chunks(first).size();
    // Not pinned to exactly one, because a last piece of another length would have an id of its
    // own.
    EXPECT_LT(chunks, first.chunks.size());
    EXPECT_EQ(disk_.placement.size(), chunks);
    EXPECT_EQ(fragment_puts(), 6 * chunks);

    // The same content again, at another path and at the same one: nothing more is stored.
    ASSERT_TRUE(write("copy", zeros));
    ASSERT_TRUE(write("zeros", zeros));
    // The total is still that of the first write: chunks already in the placement map are not
    // uploaded again, whether the path is new or being overwritten.
    EXPECT_EQ(fragment_puts(), 6 * chunks);
    EXPECT_EQ(node("copy").chunks, node("zeros").chunks);
    EXPECT_EQ(read_back("copy"), zeros);
}

TEST_F(ContentStagingTest, ChunksStillOnlyStagedAreStagedAgain) {
    const state::ChunkCache& cache = attach_chunk_cache();
    const Bytes content = testing::random_bytes(1000, 1);
    ASSERT_TRUE(write("a", content));
    ASSERT_TRUE(write("b", content));
    // Staged chunks are kept by id, so the second write finds the same one and the list does not
    // grow.
    EXPECT_EQ(state::list_staged(cache).size(), 1u);
    EXPECT_EQ(node("a").chunks, node("b").chunks);
    EXPECT_EQ(storage_calls(), 0u);
}

TEST_F(ContentStagingTest, UnreachableStoragesWithAChunkCacheStageAndMarkOffline) {
    const state::ChunkCache& cache = attach_chunk_cache(false);
    make_storages_fail(StorageError::offline());
    const Bytes content = testing::random_bytes(3 * kMiB, 2);

    ASSERT_TRUE(write("f", content));
    EXPECT_TRUE(disk_.offline);
    // Going offline is reported twice, on the disk and through the mark outside it; this call also
    // clears the mark.
    EXPECT_TRUE(take_went_offline());
    EXPECT_TRUE(disk_.placement.empty());
    EXPECT_EQ(state::list_staged(cache).size(), distinct_chunks(node("f")).size());
    // No chunk has a placement, so these bytes can only come from the staged copies.
    EXPECT_EQ(read_back("f"), content);

    // Once offline, later writes stage without asking the storages.
    const std::uint64_t calls_before = storage_calls();
    // New content, so the unchanged call count cannot be explained by chunks that were already
    // kept.
    ASSERT_TRUE(write("g", testing::random_bytes(1000, 3)));
    EXPECT_EQ(storage_calls(), calls_before);
}

// Out of reach, the account service's store is the offline queue's ordinary case; a storage of
// the user's own that does not answer is also the failure the disk carries, for the page to say.
TEST_F(ContentStagingTest, AnOwnStorageOutOfReachIsTheFailureTheDiskCarries) {
    // Both errors put the disk offline and leave the write successful; they differ only in whether
    // upload_failure is set. Each case has its own seed, so the second one has a new chunk to
    // upload.
    const struct {
        const char* name;
        StorageError error;
        std::optional<StorageError> carried;
        std::uint32_t seed;
    } cases[] = {
        {"the service's store", StorageError::offline(), std::nullopt, 20},
        {"an own storage", StorageError::unreachable(), StorageError::unreachable(), 21},
    };
    for (const auto& c : cases) {
        // The cases share one disk. Left offline, it would stage the second write without asking
        // the storages, and the second error would never be met.
        disk_.offline = false;
        disk_.upload_failure.reset();
        attach_chunk_cache(false);
        // The faults of the previous case have to go first, or they would still be there beside
        // the new ones.
        for (const auto& faulty : faulty_) faulty->clear_faults();
        make_storages_fail(c.error);
        ASSERT_TRUE(write(c.name, testing::random_bytes(1000, c.seed))) << c.name;
        EXPECT_TRUE(disk_.offline) << c.name;
        EXPECT_EQ(disk_.upload_failure, c.carried) << c.name;
    }
}

TEST_F(ContentStagingTest, UnreachableStoragesWithoutAChunkCacheFailTheWrite) {
    const Bytes before = testing::random_bytes(1000, 4);
    ASSERT_TRUE(write("f", before));
    make_storages_fail(StorageError::offline());

    const auto written = write("f", testing::random_bytes(1000, 5));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "storage: offline: server non raggiungibile");
    // The chunks are kept before the node is replaced, so the failed write leaves the old node,
    // and its fragments can still be read.
    EXPECT_EQ(read_back("f"), before);
    // The disk goes offline only when the content could be staged; here the caller gets the error
    // instead.
    EXPECT_FALSE(disk_.offline);
}

TEST_F(ContentStagingTest, OfflineDiskWithoutAChunkCacheTriesTheStorages) {
    // The flag alone does not block uploads: with no cache to stage in, the storages are the only
    // place left to try.
    disk_.offline = true;
    const Bytes content = testing::random_bytes(1000, 6);
    ASSERT_TRUE(write("f", content));
    EXPECT_EQ(disk_.placement.size(), 1u);
    EXPECT_EQ(read_back("f"), content);
}

// A storage that refuses writes, not only one out of reach, leaves the content staged: the write
// is kept, the disk carries the storage's reason until an upload succeeds again, and it stays
// online, uploading at once.
TEST_F(ContentStagingTest, OtherUploadFailuresStageTheContentAndCarryTheFailure) {
    // Each back end accepts five puts and then refuses. That is 15 fragments at most, so no more
    // than two chunks can get all 6 of theirs.
    for (const auto& faulty : faulty_) {
        faulty->add_fault(BackendOperation::PutReturningId,
                          Fault::fail(StorageError::backend("quota superata")).after(5));
    }
    const state::ChunkCache& cache = attach_chunk_cache(false);
    const Bytes content = testing::random_bytes(9 * kMiB, 7);
    ASSERT_TRUE(write("f", content));
    // Only chunks without a placement are staged; those uploaded before the refusal are not. The
    // next check rules out that both counts are 0.
    EXPECT_EQ(state::list_staged(cache).size(), state::collect_unplaced_chunks(disk_).size());
    EXPECT_FALSE(state::collect_unplaced_chunks(disk_).empty());
    EXPECT_EQ(disk_.upload_failure, StorageError::backend("quota superata"));
    EXPECT_FALSE(disk_.offline);
    EXPECT_FALSE(take_went_offline());
    EXPECT_EQ(read_back("f"), content);

    for (const auto& faulty : faulty_) faulty->clear_faults();
    // The content must be new: only a chunk that is really uploaded can show that the storages
    // accept writes again.
    ASSERT_TRUE(write("g", testing::random_bytes(1000, 11)));
    EXPECT_FALSE(disk_.upload_failure) << "an upload that succeeds ends the failure";
}

// A disk without a chunk cache makes its spare one when an upload fails, and reads leave it
// holding only what waits for upload; without a spare either, the write fails with the reason.
TEST_F(ContentStagingTest, ASpareChunkCacheIsMadeOnlyWhenAnUploadFails) {
    // Setting the spare only names a folder; the checks below show that a successful write neither
    // attaches it nor creates anything on the file system.
    disk_.spare_chunk_cache = state::ChunkCache{folder_.path() / "spare", std::uint64_t{1} << 30};
    const Bytes stored = testing::random_bytes(1000, 12);
    ASSERT_TRUE(write("stored", stored));
    EXPECT_FALSE(disk_.chunk_cache);
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "spare"));

    make_storages_fail(StorageError::backend("permesso negato"));
    const Bytes refused = testing::random_bytes(2 * kMiB, 13);
    ASSERT_TRUE(write("refused", refused));
    ASSERT_TRUE(disk_.chunk_cache);
    EXPECT_EQ(disk_.chunk_cache->dir, folder_.path() / "spare");
    EXPECT_FALSE(disk_.stage_through_cache) << "it goes on uploading at once";
    EXPECT_EQ(disk_.upload_failure, StorageError::backend("permesso negato"));
    EXPECT_EQ(read_back("refused"), refused);
    EXPECT_EQ(read_back("stored"), stored);
    // Reading "stored" fetched its chunk from the storages. Had it been kept, there would be one
    // more entry than there are staged chunks.
    EXPECT_EQ(state::cache_stats_scan(*disk_.chunk_cache).entries,
              state::list_staged(*disk_.chunk_cache).size())
        << "a chunk read from the storages is not kept in a spare cache";

    // Both must go: with the spare still set, the failed upload would attach it again and the
    // write would succeed.
    disk_.chunk_cache.reset();
    disk_.spare_chunk_cache.reset();
    const auto written = write("lost", testing::random_bytes(1000, 14));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "storage: backend: permesso negato");
    EXPECT_FALSE(disk_.fat.resolve_path_node("lost"));
}

// How the chunk cache refuses a chunk: its staging marker cannot be made, or its bytes
// cannot be put in place.
enum class CacheFault { Marker, Bytes };

// The tests need an attached cache before refuse() is called, and content small enough to be one
// chunk. Both use 1000 bytes.
class CacheFaultTest : public ContentStagingTest, public ::testing::WithParamInterface<CacheFault> {
  protected:
    // Makes the cache refuse the one chunk of `content`.
    void refuse(const Bytes& content) {
        const std::filesystem::path dir = disk_.chunk_cache->dir;
        if (GetParam() == CacheFault::Marker) {
            // This also removes the markers of chunks staged earlier, but not their bytes, so the
            // old content of the offline test can still be read from the cache.
            std::filesystem::remove_all(dir / "staging");
            ASSERT_FALSE(storage::write_file(dir / "staging", {}));  // a file in its place
        } else {
            // Sealing the same bytes under the same key gives the id the write will use. A folder
            // with that name then occupies the place where the chunk's file would go.
            const Hash id = storage::seal_chunk(disk_.root_key->view(), content).id;
            ASSERT_TRUE(std::filesystem::create_directory(dir / state::to_hex(id.bytes)));
        }
    }
};

TEST_P(CacheFaultTest, OfflineWriteFailsAndKeepsTheOldContent) {
    attach_chunk_cache();
    const Bytes before = testing::random_bytes(1000, 8);
    // Staged while the cache still works; the faults come afterwards, so only the second write
    // meets them.
    ASSERT_TRUE(write("f", before));
    make_storages_fail(StorageError::offline());
    // Set by hand, because the first write was only staged and never asked the storages. Now the
    // cache and the storages both refuse, and the write has nowhere to put its chunk.
    disk_.offline = true;
    const Bytes after = testing::random_bytes(1000, 9);
    refuse(after);

    ASSERT_FALSE(write("f", after));
    EXPECT_EQ(node("f").chunks.size(), 1u);
    EXPECT_EQ(read_back("f"), before);
}

TEST_P(CacheFaultTest, OnlineWriteFallsBackToUploadingAtOnce) {
    attach_chunk_cache();
    const Bytes content = testing::random_bytes(1000, 10);
    refuse(content);

    ASSERT_TRUE(write("f", content));
    const Hash id = node("f").chunks.at(0).id;
    EXPECT_TRUE(disk_.placement.contains(id));
    // The fallback does the same bookkeeping as an ordinary upload, so the new placement is listed
    // as not yet sealed.
    EXPECT_EQ(disk_.placements_since_seal, std::vector<Hash>{id});
    EXPECT_EQ(read_back("f"), content);
}

INSTANTIATE_TEST_SUITE_P(Faults, CacheFaultTest,
                         ::testing::Values(CacheFault::Marker, CacheFault::Bytes),
                         [](const auto& info) {
                             return info.param == CacheFault::Marker ? "MarkerRefused"
                                                                     : "BytesRefused";
                         });

TEST_F(ContentStagingTest, PinnedContentStaysPinnedWhenRewritten) {
    for (const bool write_back : {true, false}) {
        SCOPED_TRACE(write_back);
        const state::ChunkCache& cache = attach_chunk_cache(write_back);
        const std::string path = write_back ? "staged" : "uploaded";
        ASSERT_TRUE(write(path, testing::random_bytes(1000, 11)));
        // Pins belong to chunk ids, and rewriting brings new ids, so the write has to carry the
        // pin over from the old node's chunks. The first content is a single chunk, so marking it
        // pins the whole file.
        state::mark_pinned(cache, node(path).chunks.at(0).id);

        ASSERT_TRUE(write(path, testing::random_bytes(2 * kMiB, 12)));
        for (const storage::ChunkRef& chunk : node(path).chunks) {
            EXPECT_TRUE(state::is_pinned(cache, chunk.id));
            EXPECT_TRUE(state::cache_contains(cache, chunk.id));
        }
    }
}

TEST_F(ContentStagingTest, UnpinnedContentIsNotPinned) {
    const state::ChunkCache& cache = attach_chunk_cache(false);
    ASSERT_TRUE(write("f", testing::random_bytes(1000, 13)));
    ASSERT_TRUE(write("f", testing::random_bytes(1000, 14)));
    EXPECT_FALSE(state::is_pinned(cache, node("f").chunks.at(0).id));
    // Chunks that were uploaded and are not pinned leave no copy behind in a cache that does not
    // write back.
    EXPECT_TRUE(state::cache_scan(cache).empty());
}

// The missing folder is noticed only when the node is put in place, after the upload. The chunk's
// placement stays on the disk although no file refers to it.
TEST_F(ContentStagingTest, MissingParentFailsAfterTheChunksAreKept) {
    const auto written = write("no/such/file", testing::random_bytes(1000, 15));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), state::CoreError::from_fat(state::FatError::NotFound));
    EXPECT_EQ(disk_.placement.size(), 1u);
}

// A write replaces a file at its path, but a folder there is an error and is not overwritten.
TEST_F(ContentStagingTest, FolderAtThePathFails) {
    ASSERT_TRUE(disk_.fat.fat_create_at_path("folder"));
    EXPECT_EQ(write("folder", testing::random_bytes(10, 16)),
              std::unexpected(state::CoreError::from_fat(state::FatError::AlreadyExists)));
}

TEST_F(ContentStagingTest, NeverMoreThanSixteenUploadsAtOnce) {
    auto counted = std::make_shared<testing::InFlightBackend>(
        std::make_shared<storage::MemoryBackend>("mem:a"), std::chrono::milliseconds(20));
    // One back end with 1+0 makes each chunk a single put, so the counter's peak is the number of
    // chunks being uploaded at once and not of fragments.
    disk_.backends = {counted};
    disk_.data_count = 1;
    disk_.parity_count = 0;
    // Small limits give many chunks from little data: 61440 bytes in pieces of at most 1024 make
    // 60 or more, well over the 16 places.
    disk_.chunk_min = 64;
    disk_.chunk_avg = 256;
    disk_.chunk_max = 1024;
    const Bytes content = testing::random_bytes(60 * 1024, 17);

    ASSERT_TRUE(write("many", content));
    EXPECT_GE(node("many").chunks.size(), 40u);
    // Puts are compared with distinct ids, since a repeated chunk would be uploaded once.
    EXPECT_EQ(counted->puts(), distinct_chunks(node("many")).size());
    EXPECT_EQ(counted->peak(), 16u);
    EXPECT_EQ(read_back("many"), content);
}

// A write committed and the disk loaded again: what the file table and placement map hold
// survives, and the content reads back from the storages alone.
TEST(ContentStagingStoredTest, CommittedWriteReadsBackAfterLoading) {
    testing::StoredDisk stored;
    const auto backend = std::make_shared<storage::MemoryBackend>("mem:a");
    state::OpenDisk disk = stored.create();
    disk.backends = {backend};
    disk.data_count = 1;
    disk.parity_count = 0;
    const Bytes content = testing::random_bytes(3 * kMiB, 18);
    ASSERT_TRUE(run_task(stage_file_content(disk, "f", content, true)));
    ASSERT_TRUE(testing::commit(disk));

    // The same back end object is passed on because its fragments exist only in memory. The file
    // node and the placements have to come from what was committed.
    const state::OpenDisk loaded = stored.reload({backend});
    EXPECT_EQ(run_task(read_file_content(loaded, "f")), content);
}

}  // namespace
}  // namespace velmora::engine::content_staging_test
