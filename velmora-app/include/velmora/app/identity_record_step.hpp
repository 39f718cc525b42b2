#pragma once
// ensure_identity_record: the sign-in's step that makes sure the account's record store holds
// the sealing identity "identity" (crypto/identity_record.hpp). When the record is missing it
// draws a new X25519 key pair, seals its secret under derive_identity_key of the user key (the
// secret's content nonce, "velmora-identity-v1" as associated data) and puts the 136 bytes.
// A record that is there is only decoded, never opened, rewritten or repaired. It never fails
// the sign-in: every failure (reading, a record that does not decode, the put) is dropped
// silently. Runs in the caller's task; the store is shared.

#include <memory>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/storage/blob_store.hpp>
#include <velmora/types/task.hpp>

namespace velmora::app {

inline constexpr std::string_view kIdentityObject = "identity";

[[nodiscard]] Task<void> ensure_identity_record(std::shared_ptr<storage::BlobStore> cloud_store,
                                                std::shared_ptr<const crypto::LockedKey> user_key);

}  // namespace velmora::app
