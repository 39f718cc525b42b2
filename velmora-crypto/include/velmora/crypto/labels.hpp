#pragma once
// Every key-derivation label and associated-data text of the system. They are part of the
// stored formats: changing one byte makes every existing record unreadable.

#include <string_view>
#include <velmora/crypto/key_types.hpp>

namespace velmora::crypto::labels {

// keyed_hash labels (the parent key is named after each).
inline constexpr std::string_view kUserKeyWrap = "velmora-userkey-wrap-v1";          // password key
inline constexpr std::string_view kChunkKeyMask = "velmora-chunkkey-mask-v1";        // + chunk id
inline constexpr std::string_view kIdentityKey = "velmora-identity-v1";              // user key
inline constexpr std::string_view kDeviceSecret = "velmora-segreto-dispositivo-v1";  // device store
inline constexpr std::string_view kDiskCatalog = "velmora-disk-catalog-v1";          // master key
inline constexpr std::string_view kDiskSizes = "velmora-disk-sizes-v1";              // master key
inline constexpr std::string_view kSecureReclaims = "velmora-secure-reclaims-v1";    // master key
inline constexpr std::string_view kUnfinishedDisks = "velmora-unfinished-disks-v1";  // master key
inline constexpr std::string_view kDiskState = "velmora-disk-state-v1";  // root key + id
inline constexpr std::string_view kDiskKey = "velmora-disk-key-v1";      // master key + dk + id
inline constexpr std::string_view kExportManifest = "velmora-export-manifest";  // + package id

// derive_key contexts.
inline constexpr std::string_view kRecoveryKek = "velmora recovery kek v1";
inline constexpr std::string_view kChunkId = "velmora chunk id v1";
inline constexpr std::string_view kChunkKey = "velmora chunk key v1";

// Associated data.
inline constexpr std::string_view kWrapAd = "velmora-wrap-v1";
inline constexpr std::string_view kIdentityAd = "velmora-identity-v1";
inline constexpr std::string_view kChunkAd = "velmora-chunk-v1";
// Container label of a journal delta (followed by the container magic and version).
inline constexpr std::string_view kDiskJournal = "velmora-disk-journal-v1";
// Container label of a journal delta that carries its place in the journal.
inline constexpr std::string_view kDiskJournalLinked = "velmora-disk-journal-v2";
// Container label of a disk's state witness.
inline constexpr std::string_view kDiskStateWitness = "velmora-disk-witness-v1";
// Container label of a disk's release record.
inline constexpr std::string_view kDiskReleases = "velmora-disk-releases-v1";

// The UTF-8 bytes of a label, as hashing and sealing take them.
inline ByteView label_bytes(std::string_view label) {
    return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
}

}  // namespace velmora::crypto::labels
