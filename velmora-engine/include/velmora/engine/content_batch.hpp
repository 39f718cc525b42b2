#pragma once
// ContentBatch: the contents of several small files staged together in steps, so that their
// sealing and their uploads run with the disk's lock released while other work on the disk
// goes on. Each content is one piece: never empty, never longer than the chunker's minimum.
// The steps, in this order:
//   - the batch is made and filled (add) under the disk's lock;
//   - seal, with the lock released: every content sealed as a chunk, as concurrent tasks;
//   - plan_uploads under the lock: the chunks the disk holds nowhere yet are marked in flight
//     (the orphan scan waits for them) and the upload target copied;
//   - upload, with the lock released: those chunks uploaded at once, as stage_file_content does;
//   - finish_uploads under the lock: their flight ended and their placements recorded; when the
//     upload failed, whatever the reason, the chunks are staged in the chunk cache instead (a
//     spare one made then), as a single upload's failure stages them (content_staging.hpp);
//   - record_node under the lock, for each content the caller still wants stored: the file's
//     node {its one chunk, its size, completo}, the previous node kept for collection.
// A content whose chunk was found placed by plan_uploads may have lost that placement to a
// release by record_node: the node is then not recorded (ChunkMissing), so that no node ever
// names a chunk that is neither on the storages nor staged.
//
// Only a disk that uploads at once takes batches (batch_may_stage): one that stages through
// its chunk cache, one without any cache whose last upload failed, or a file whose chunks are
// pinned, goes through stage_file_content.
//
// Failures (CoreError): finish_uploads answers the upload's failure (Storage) when its chunks
// could not be staged either, placements of the uploads that had succeeded discarded; record_node
// answers ChunkMissing as above or a failure to record the node (Fat).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/engine/chunk_upload_streams.hpp>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/upload_context.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/chunker.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

// Whether a content of the file at `path` may go through a batch: the disk uploads at once,
// can keep what an upload fails to store, and the file's present chunks are not pinned.
[[nodiscard]] bool batch_may_stage(const state::OpenDisk& disk, std::string_view path);

class ContentBatch {
  public:
    explicit ContentBatch(const state::OpenDisk& disk);

    // Adds a content (one piece, as above); record_node numbers the contents from 0 in the
    // order they were added.
    void add(std::span<const std::uint8_t> content);

    [[nodiscard]] Task<void> seal();
    void plan_uploads(state::OpenDisk& disk);
    [[nodiscard]] Task<void> upload();
    [[nodiscard]] std::expected<void, state::CoreError> finish_uploads(state::OpenDisk& disk);
    [[nodiscard]] std::expected<void, state::CoreError> record_node(state::OpenDisk& disk,
                                                                    std::size_t index,
                                                                    std::string_view path,
                                                                    bool completo) const;

  private:
    std::shared_ptr<const crypto::LockedKey> key_;
    bool masked_;
    std::vector<std::uint8_t> bytes_;  // every content, one after another
    std::vector<storage::CutPoint> cuts_;
    std::vector<SealedPiece> pieces_;
    std::vector<NewChunk> uploads_;
    std::vector<Hash> in_flight_;
    std::unordered_set<Hash> staged_;  // staged by finish_uploads after a failed upload
    std::optional<UploadContext> target_;
    std::optional<storage::Result<std::vector<state::PlacedChunk>>> uploaded_;
};

}  // namespace velmora::engine
