/*
 * Encodes and decodes the catalog's list of disks in two forms, the current one and the older V2,
 * and converts between them. Encoding hands the list straight to the record codec. Reading a
 * catalog's plaintext is harder, because an older container version does not settle which form the
 * list has: read_catalog_plaintext then tries both and reports a version along with the entries.
 */
#include <fmt/format.h>

#include <utility>
#include <velmora/state/catalog_entries.hpp>
#include <velmora/types/codec.hpp>

namespace velmora::state {

namespace {

// The spostamento field is not carried over, so an entry taken to V2 and back returns with it
// empty.
DiskEntryV2 entry_to_v2(const DiskEntry& entry) {
    return DiskEntryV2{.id = entry.id,
                       .name = entry.name,
                       .backends = entry.backends,
                       .ec = entry.ec,
                       .snapshot_interval_secs = entry.snapshot_interval_secs,
                       .mode = entry.mode,
                       .deleted_at = entry.deleted_at,
                       .description = entry.description,
                       .reclaiming = entry.reclaiming};
}

DiskEntry entry_from_v2(DiskEntryV2 entry) {
    return DiskEntry{.id = entry.id,
                     .name = std::move(entry.name),
                     .backends = std::move(entry.backends),
                     .ec = entry.ec,
                     .snapshot_interval_secs = entry.snapshot_interval_secs,
                     .mode = entry.mode,
                     .deleted_at = entry.deleted_at,
                     .description = std::move(entry.description),
                     .reclaiming = entry.reclaiming,
                     .spostamento = std::nullopt};
}

// A list that must end exactly where the plaintext ends.
template <class Entry>
std::expected<std::vector<Entry>, CoreError> read_whole_list(
    std::span<const std::uint8_t> plaintext) {
    Decoder decoder(plaintext);
    auto list = Codec<std::vector<Entry>>::read(decoder);
    if (!list) {
        return std::unexpected(CoreError::from_encoding(list.error()));
    }
    // Reading an older catalog rests on this check: a list decoded in the wrong form may succeed
    // on the first bytes alone. If it ends after 100 of 120 bytes, the result is an error that
    // names the 20 left over.
    if (decoder.remaining() != 0) {
        return std::unexpected(CoreError::serialization(
            fmt::format("{} byte non letti dopo l'elenco dei dischi", decoder.remaining())));
    }
    return std::move(*list);
}

}  // namespace

std::vector<std::uint8_t> encode_catalog_entries(const std::vector<DiskEntry>& entries) {
    return encode_record(entries);
}

std::vector<std::uint8_t> encode_catalog_entries_v2(const std::vector<DiskEntryV2>& entries) {
    return encode_record(entries);
}

std::expected<std::vector<DiskEntry>, EncodingError> read_disk_entries(
    std::span<const std::uint8_t> bytes) {
    return decode_record<std::vector<DiskEntry>>(bytes);
}

std::expected<std::vector<DiskEntryV2>, EncodingError> read_disk_entries_v2(
    std::span<const std::uint8_t> bytes) {
    return decode_record<std::vector<DiskEntryV2>>(bytes);
}

std::vector<DiskEntryV2> disk_entries_to_v2(const std::vector<DiskEntry>& entries) {
    std::vector<DiskEntryV2> old;
    old.reserve(entries.size());
    for (const DiskEntry& entry : entries) {
        old.push_back(entry_to_v2(entry));
    }
    return old;
}

// Takes the list by value so that names, backends and descriptions can be moved out of it rather
// than copied.
std::vector<DiskEntry> disk_entries_from_v2(std::vector<DiskEntryV2> entries) {
    std::vector<DiskEntry> current;
    current.reserve(entries.size());
    for (DiskEntryV2& entry : entries) {
        current.push_back(entry_from_v2(std::move(entry)));
    }
    return current;
}

std::expected<CatalogEntries, CoreError> read_catalog_plaintext(
    std::span<const std::uint8_t> plaintext, std::uint16_t container_version) {
    auto current = read_whole_list<DiskEntry>(plaintext);
    // From the current version on, only the current form is accepted, and its error is final.
    if (container_version >= kCurrentCatalogVersion) {
        if (!current) {
            return std::unexpected(std::move(current.error()));
        }
        return CatalogEntries{std::move(*current), container_version};
    }
    auto old = read_whole_list<DiskEntryV2>(plaintext);
    // Bytes that read fully in both forms could mean two different lists, so they are refused
    // rather than guessed at. An empty V2 list is let through, as it has no entries to misread.
    if (old && current && !old->empty()) {
        return std::unexpected(CoreError::serialization(
            "elenco dei dischi leggibile sia nel formato precedente sia in quello attuale"));
    }
    if (old) {
        return CatalogEntries{disk_entries_from_v2(std::move(*old)), container_version};
    }
    // The list is already in the current form although the container has an older version, so the
    // current version is reported in place of the container's.
    if (current) {
        return CatalogEntries{std::move(*current), kCurrentCatalogVersion};
    }
    // Neither form fits; the V2 error is returned, as that is the form an older version leads one
    // to expect.
    return std::unexpected(std::move(old.error()));
}

}  // namespace velmora::state
