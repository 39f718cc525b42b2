#pragma once
// MirrorStore: a cloud space's record store paired with its local copy. The primary (the
// account service's store, or OfflineStore while offline) is authoritative; the mirror (the
// cloud account's LocalStore) is filled by the write-through of every write and by a copy of
// every successful primary read, and serves reads when the primary cannot be reached.
//
// get, in PrimaryFirst mode: the primary's answer; on success the bytes are copied to the
// mirror; on Offline the mirror's answer, whatever it is. In MirrorFirst mode the mirror is
// asked first and a hit is the answer (nothing written); its NotFound or Offline leads to the
// PrimaryFirst steps, any other error is the answer. MirrorFirst reads take the PrimaryFirst
// steps instead for the keys `primary_first` holds (records other devices change, whose local
// copy may be older), and for a key whose mirror copy may be stale: one whose mirror put failed
// and whose removal then failed too, until a later mirror put or removal of it succeeds.
//
// Writes run on the primary first; its failure is the answer and the mirror is not touched.
// After a success the mirror gets the same write (a plain put for put_checkpoint, since the
// mirror keeps no checkpoints) and its result is dropped, except that a mirror put that fails,
// here or in the copy after a read, is followed by a removal of the key from the mirror, so an
// older record is never served from it later. remove_prefix_secure is secure on both stores.
// history and get_at are the primary's, unchanged. There is no version tag: either store may
// answer a get.
//
// Holds its two shared stores and the keys of stale mirror copies, under a lock of its own
// held only while that set is read or changed. Inner operations run one after the other, so
// concurrent writers of one key may leave either's bytes in the mirror for a while.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <velmora/storage/blob_store.hpp>

namespace velmora::storage {

enum class MirrorMode : std::uint8_t { PrimaryFirst = 0, MirrorFirst = 1 };

// Whether a key's reads go to the primary first even in MirrorFirst mode.
using PrimaryFirstKeys = bool (*)(std::string_view key);

class MirrorStore final : public BlobStore {
  public:
    MirrorStore(std::shared_ptr<BlobStore> primary, std::shared_ptr<BlobStore> mirror,
                MirrorMode mode, PrimaryFirstKeys primary_first = nullptr)
        : primary_(std::move(primary)),
          mirror_(std::move(mirror)),
          mode_(mode),
          primary_first_(primary_first) {}

    Task<Result<std::vector<std::uint8_t>>> get(std::string_view key) override;
    Task<Result<void>> put(std::string_view key, std::span<const std::uint8_t> bytes) override;
    Task<Result<void>> put_checkpoint(std::string_view key,
                                      std::span<const std::uint8_t> bytes) override;
    Task<Result<void>> remove(std::string_view key) override;
    Task<Result<void>> remove_prefix(std::string_view prefix) override;
    Task<Result<void>> remove_prefix_secure(std::string_view prefix) override;
    Task<Result<std::vector<std::uint64_t>>> history(std::string_view key) override;
    Task<Result<std::vector<std::uint8_t>>> get_at(std::string_view key,
                                                   std::uint64_t stamp) override;

  private:
    // Puts the primary's bytes in the mirror; a failed put drops the mirror's older copy.
    Task<void> copy_to_mirror(std::string_view key, std::span<const std::uint8_t> bytes);
    bool reads_mirror_first(std::string_view key);
    void note_mirror_copy(std::string_view key, bool trusted);

    std::shared_ptr<BlobStore> primary_;
    std::shared_ptr<BlobStore> mirror_;
    MirrorMode mode_;
    PrimaryFirstKeys primary_first_;
    std::mutex stale_lock_;
    std::set<std::string, std::less<>> stale_keys_;  // under stale_lock_
};

}  // namespace velmora::storage
