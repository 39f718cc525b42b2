#pragma once
// StagedCopyCheck: whether the sealed copies of staged chunks open as the chunks the live tree
// names, so that a damaged copy is never uploaded to stand for the only good one. Made under
// the open disk's lock for a batch of unplaced chunks; it keeps what opening needs (the
// chunks' references and the disk's root key), so the copies are checked after the lock is
// released. The references' keys are wiped when the check is dropped.
//
// Immutable once made; any thread may ask it. A chunk it was not made for never opens.

#include <memory>
#include <span>
#include <unordered_map>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::engine {

class StagedCopyCheck {
  public:
    // Under the disk's lock: the references that first name each of `ids` in the live tree.
    StagedCopyCheck(const state::OpenDisk& disk, std::span<const Hash> ids);
    StagedCopyCheck(const StagedCopyCheck&) = delete;
    StagedCopyCheck& operator=(const StagedCopyCheck&) = delete;
    ~StagedCopyCheck();

    [[nodiscard]] bool opens(const Hash& id, std::span<const std::uint8_t> sealed) const;

  private:
    std::unordered_map<Hash, storage::ChunkRef> chunks_;
    std::shared_ptr<const crypto::LockedKey> root_key_;
    bool keys_masked_ = false;
};

}  // namespace velmora::engine
