#pragma once
// The sealing of a package's manifest record. Its key K_m is the keyed hash, under the disk
// key, of "velmora-export-manifest" and the package id; its nonce is the content nonce of the
// plaintext; its associated data is the label, "VLMR" and the u16 1, whatever version the
// package header has. The body is the SealedBlob's encoding, without a container header.
//
// Keys are LockedKey values, wiped when released. Pure; any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::transfer {

[[nodiscard]] crypto::LockedKey derive_manifest_key(const crypto::LockedKey& disk_key,
                                                    const DiskId& package_id);

// Never fails.
[[nodiscard]] std::vector<std::uint8_t> seal_export_record(const crypto::LockedKey& manifest_key,
                                                           std::span<const std::uint8_t> plaintext);

// The plaintext, or: the decoder's text for a body that is no SealedBlob; "il pacchetto non si
// apre con questo account" when it does not open under the key (another account, a changed
// byte).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, state::CoreError> open_export_record(
    const crypto::LockedKey& manifest_key, std::span<const std::uint8_t> body);

}  // namespace velmora::transfer
