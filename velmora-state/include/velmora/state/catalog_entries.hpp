#pragma once
// The plaintext of a space's catalog: a u64 count, then the entries in list order, as
// DiskEntry (catalog format 3) or DiskEntryV2 (formats 1 and 2). Pure functions, callable
// from any thread; encoders allocate once and do not fail.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>
#include <velmora/state/core_error.hpp>
#include <velmora/state/disk_entry.hpp>
#include <velmora/types/encoding_error.hpp>

namespace velmora::state {

// The catalog format that holds DiskEntry lists.
inline constexpr std::uint16_t kCurrentCatalogVersion = 3;

[[nodiscard]] std::vector<std::uint8_t> encode_catalog_entries(
    const std::vector<DiskEntry>& entries);
[[nodiscard]] std::vector<std::uint8_t> encode_catalog_entries_v2(
    const std::vector<DiskEntryV2>& entries);

// One list read from the start of `bytes`; what follows it is not examined.
[[nodiscard]] std::expected<std::vector<DiskEntry>, EncodingError> read_disk_entries(
    std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<std::vector<DiskEntryV2>, EncodingError> read_disk_entries_v2(
    std::span<const std::uint8_t> bytes);

// Copies of the first nine fields; pending moves are dropped.
[[nodiscard]] std::vector<DiskEntryV2> disk_entries_to_v2(const std::vector<DiskEntry>& entries);
// The same nine fields, no pending move.
[[nodiscard]] std::vector<DiskEntry> disk_entries_from_v2(std::vector<DiskEntryV2> entries);

// The entries of an opened catalog and the format the space is to keep writing it in.
struct CatalogEntries {
    std::vector<DiskEntry> entries;
    std::uint16_t format_version = kCurrentCatalogVersion;

    bool operator==(const CatalogEntries&) const = default;
};

// Reads the plaintext of a catalog container of `container_version`. A layout is accepted
// only when it takes up the plaintext exactly: a prefix read would let a current-layout list
// pass as an older one and silently lose its pending moves. Format 3 holds current entries;
// formats 1 and 2 hold older ones, or current ones (the space then moves to format 3). A
// plaintext of formats 1 and 2 that reads exactly both ways is refused, since nothing tells
// which layout wrote it. Failures are Serialization errors; when no layout fits, the text is
// that of the older-layout attempt.
[[nodiscard]] std::expected<CatalogEntries, CoreError> read_catalog_plaintext(
    std::span<const std::uint8_t> plaintext, std::uint16_t container_version);

}  // namespace velmora::state
