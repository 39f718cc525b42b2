#pragma once
// Moving the fragments of one sealed chunk to and from the storages.
//
// Upload: the ciphertext is split (erasure_encode), the target's back ends are ranked for the
// chunk (one after another: most free space first, free space being total - used when the
// quota reports both and unlimited otherwise; then smallest placement_score of the chunk id and
// the back-end id; a single back end is not asked, and a back end asked less than
// kRankingQuotaReuse before is not asked again), fragment i goes to the back end ranked i mod n
// under a fresh key "disks/{disk id}/obj/{random hex}", and all uploads run at once.
// The first failed upload ends the call with its error and cancels the others; what was stored
// stays stored.
//
// Download: every fragment's back end is resolved in the registry (resolve_backend_with_
// fallback) and all downloads run at once, each reading (get_into) into its own slot, one
// fragment long, of one buffer of the read; a fragment longer than that counts as a failed one.
// Results are taken as they arrive. A fragment whose content hash differs from its frag_hash
// is dropped with a diagnostic line and counts as a failed one. Once `data` fragments are in,
// the rest are cancelled and the chunk is rebuilt (erasure_reconstruct, whose errors are
// returned); a download that has not begun by then is abandoned before it reads, and begun
// again only when the rebuild turns out to need it. Too few usable fragments give
// FragmentsUnavailable with at most three causes ("frag{i}: {cause}") and the line
// "router: lettura fallita k={} got={} — {}"; the revoked flag tells whether a read failed
// with AuthRevoked.
//
// Opening the fragments (the caller's opening of the rebuilt ciphertext, open_chunk_fragments),
// a rebuild that does not open is made once more from the fragments that arrived but were not
// used, topped up with used ones in arrival order (waiting for further fragments, up to `data`
// of them, while downloads are pending). When that also fails, or no unused fragment comes, the
// call fails with FragmentsUnavailable naming the rejection.
//
// Concurrency: transfers run as concurrent operations of the calling task's executor (on a
// multi-thread runtime, in parallel); no thread is started and no lock held. Arguments are
// borrowed until the call completes. Cancelling the awaiting task cancels the transfers, and
// the call then ends with Asio's operation_aborted. Diagnostic lines go to storage_diag_sink,
// passed through redact_for_log.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>
#include <velmora/storage/backend_router.hpp>
#include <velmora/storage/placement_entry.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/storage/storage_backend.hpp>
#include <velmora/types/identifiers.hpp>
#include <velmora/types/task.hpp>

namespace velmora::storage {

// How long the ranking reuses a back end's quota reading.
inline constexpr std::chrono::milliseconds kRankingQuotaReuse{1000};

struct UploadTarget {
    std::vector<std::shared_ptr<StorageBackend>> backends;  // in the disk's order
    std::uint8_t data = 0;
    std::uint8_t parity = 0;
};

// The first 8 bytes, little-endian, of the content hash of the 32-byte key followed by name.
[[nodiscard]] std::uint64_t placement_score(std::span<const std::uint8_t, 32> key,
                                            std::string_view name);

// The chunk's placement, or: InvalidInput for a target without back ends; erasure_encode's
// errors; the error of the first failed upload, whatever its kind (Offline included).
[[nodiscard]] Task<Result<PlacementEntry>> put_chunk_fragments(
    const UploadTarget& target, std::string_view disk_id, std::span<const std::uint8_t> ciphertext,
    const Hash& chunk_id);

// The same for a ciphertext the uploads may share: each data fragment that lies whole within it
// is stored from it, uncopied.
[[nodiscard]] Task<Result<PlacementEntry>> put_chunk_fragments(
    const UploadTarget& target, std::string_view disk_id,
    std::shared_ptr<const std::vector<std::uint8_t>> ciphertext, const Hash& chunk_id);

// Told each fragment's back end and key before that fragment's upload starts, so a caller that
// must undo the uploads knows every key that may have been written.
using FragmentKeySink =
    std::function<void(const std::shared_ptr<StorageBackend>& backend, std::string_view key)>;

// put_chunk_fragments telling `before_upload` of each key first.
[[nodiscard]] Task<Result<PlacementEntry>> put_chunk_fragments_reporting(
    const UploadTarget& target, std::string_view disk_id, std::span<const std::uint8_t> ciphertext,
    const Hash& chunk_id, FragmentKeySink before_upload);
[[nodiscard]] Task<Result<PlacementEntry>> put_chunk_fragments_reporting(
    const UploadTarget& target, std::string_view disk_id,
    std::shared_ptr<const std::vector<std::uint8_t>> ciphertext, const Hash& chunk_id,
    FragmentKeySink before_upload);

// Whether the key has the form put_chunk_fragments gives a fragment, "disks/{id}/obj/{name}"
// with both parts 32 lower-case hexadecimal characters. Deletions of fragments take no other
// key: a damaged placement must not name a record or another object of the storage.
[[nodiscard]] bool is_fragment_object_key(std::string_view key);

// The chunk's ciphertext (ct_len bytes), or: InvalidInput when ec has no data fragment;
// ErasureCoding for a ct_len beyond any chunk's, read nothing of; FragmentsUnavailable;
// erasure_reconstruct's errors.
[[nodiscard]] Task<Result<std::vector<std::uint8_t>>> get_chunk_fragments(
    BackendRegistry registry, const PlacementEntry& entry);

// Opens a chunk's ciphertext, which stays the read's and must be left as it is (it may be the
// fragments themselves, as they were read): whether it opened.
using CiphertextOpening = std::function<bool(std::span<const std::uint8_t> ciphertext)>;

// Success once `open` opened a rebuild of the chunk's ciphertext, or: InvalidInput when ec has
// no data fragment; ErasureCoding for a ct_len beyond any chunk's; FragmentsUnavailable.
[[nodiscard]] Task<Result<void>> open_chunk_fragments(BackendRegistry registry,
                                                      const PlacementEntry& entry,
                                                      CiphertextOpening open);

}  // namespace velmora::storage
