/*
 * Seals a disk's full state and its journal entries under the disk's state key, and opens them
 * again. A sealed record is a header with a version and an encrypted body; its associated data, a
 * label and the version plus, for journal entries, what the entry belongs to, must be rebuilt
 * identically to open it. A full state carries the next journal generation after its fields. A
 * journal entry is written linked to the stored state's hash, while reading also accepts entries
 * tied to the generation alone.
 */
#include <fmt/format.h>
#include <string.h>

#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/container.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/labels.hpp>
#include <velmora/state/delta_replay.hpp>
#include <velmora/state/disk_state_codec.hpp>
#include <velmora/state/disk_state_sealing.hpp>
#include <velmora/types/codec.hpp>

namespace velmora::state {

namespace {

std::vector<std::uint8_t> unlinked_journal_aad(std::uint16_t version, std::uint64_t generation) {
    std::vector<std::uint8_t> aad = crypto::build_sealed_aad(crypto::labels::kDiskJournal, version);
    // Generation 0 adds nothing: the associated data is then the label and version alone.
    if (generation != 0) append_record(aad, generation);
    return aad;
}

std::vector<std::uint8_t> linked_journal_aad(std::uint16_t version,
                                             const crypto::Digest& state_hash) {
    std::vector<std::uint8_t> aad =
        crypto::build_sealed_aad(crypto::labels::kDiskJournalLinked, version);
    // Binds the entry to one stored full state: once disk.stored_state_hash is another, the entry
    // no longer opens with this associated data.
    aad.insert(aad.end(), state_hash.begin(), state_hash.end());
    return aad;
}

// Sealed in place: the chunk keys the plaintext holds, masked or not, are overwritten by the
// ciphertext, with no copy of them left behind and none made.
std::vector<std::uint8_t> seal_container(const OpenDisk& disk, std::uint16_t version,
                                         std::span<const std::uint8_t> aad,
                                         std::vector<std::uint8_t> plaintext) {
    // Computed from the plaintext, so it must come before the plaintext is moved into the sealing
    // below.
    const crypto::Nonce nonce = crypto::content_nonce(plaintext);
    const crypto::SealedBlob blob =
        crypto::aead_seal_committed(disk.state_key->view(), nonce, aad, std::move(plaintext));
    return crypto::encode_sealed_blob(version, blob);
}

// Takes either StateDelta or BorrowedStateDelta; both must encode to the same bytes, because
// decode_journal_entry reads a StateDelta back.
template <class Delta>
std::vector<std::uint8_t> seal_linked_entry(const OpenDisk& disk, const Delta& delta) {
    const JournalLink link{.seq = disk.journal_counter, .previous = disk.journal_tip};
    // The link comes first and the delta after it, the order in which decode_journal_entry reads
    // them.
    std::vector<std::uint8_t> plaintext = encode_record(link);
    append_record(plaintext, delta);
    const auto aad = linked_journal_aad(kJournalContainerVersion, disk.stored_state_hash);
    return seal_container(disk, kJournalContainerVersion, aad, std::move(plaintext));
}

// The version travels with the blob because the associated data needed to open it is built from
// that version.
struct ParsedRecord {
    std::uint16_t version = 0;
    crypto::SealedBlob blob;
};

std::expected<ParsedRecord, CoreError> parse_record(std::span<const std::uint8_t> bytes) {
    const auto parsed = crypto::parse_sealed_header(bytes);
    if (!parsed) return std::unexpected(CoreError::from_header(parsed.error()));
    auto blob = crypto::visit_sealed_blob(parsed->body);
    if (!blob) return std::unexpected(CoreError::from_encoding(blob.error()));
    return ParsedRecord{parsed->version, std::move(*blob)};
}

std::expected<std::vector<std::uint8_t>, CoreError> open_record(const ParsedRecord& record,
                                                                const crypto::LockedKey& key,
                                                                std::span<const std::uint8_t> aad) {
    auto plaintext = crypto::aead_open_committed(key.view(), record.blob, aad);
    if (!plaintext) return std::unexpected(CoreError::from_crypto(plaintext.error()));
    return std::move(*plaintext);
}

std::expected<std::uint64_t, CoreError> trailing_generation(Decoder& decoder) {
    // A state with nothing after it counts as generation 0. Otherwise exactly 8 bytes must remain;
    // 5, for example, are an error rather than a shortened number.
    if (decoder.remaining() == 0) return 0;
    if (decoder.remaining() != sizeof(std::uint64_t)) {
        return std::unexpected(CoreError::serialization(
            fmt::format("{} byte inattesi dopo lo stato", decoder.remaining())));
    }
    auto generation = Codec<std::uint64_t>::read(decoder);
    if (!generation) return std::unexpected(CoreError::from_encoding(generation.error()));
    return *generation;
}

std::expected<JournalEntry, CoreError> decode_journal_entry(std::span<const std::uint8_t> plaintext,
                                                            bool linked) {
    Decoder decoder(plaintext);
    JournalEntry entry;
    // The bytes do not say which form they have; the caller knows it from the associated data that
    // opened them. Read as unlinked, a linked entry's link would be taken for delta bytes.
    if (linked) {
        auto link = Codec<JournalLink>::read(decoder);
        if (!link) return std::unexpected(CoreError::from_encoding(link.error()));
        entry.link = *link;
    }
    auto delta = Codec<StateDelta>::read(decoder);
    if (!delta) return std::unexpected(CoreError::from_encoding(delta.error()));
    entry.delta = std::move(*delta);
    return entry;
}

// A DiskState's fields borrowed from an open disk, in DiskState's order: a whole state is
// encoded without copying the disk's maps first.
struct FatStateFields {
    const NodeMap* nodes;
    const InodeMap* inodes;
    InodeId root;
    u128 last_inode;

    static constexpr auto fields() {
        return std::tuple{&FatStateFields::nodes, &FatStateFields::inodes, &FatStateFields::root,
                          &FatStateFields::last_inode};
    }
};

// Borrows by pointer, so a value of this type must not outlive the open disk it was made from.
struct DiskStateFields {
    FatStateFields fat;
    const PlacementMap* placement;
    const std::vector<TrashEntry>* trash;
    const std::vector<SnapshotRecord>* snapshots;
    const InodeVersions* inode_versions;
    const std::optional<VersionSummary>* last_change;
    bool chunk_keys_masked;
    std::uint64_t next_snapshot_seq;
    const std::vector<SizePoint>* size_history;

    static constexpr auto fields() {
        return std::tuple{&DiskStateFields::fat,
                          &DiskStateFields::placement,
                          &DiskStateFields::trash,
                          &DiskStateFields::snapshots,
                          &DiskStateFields::inode_versions,
                          &DiskStateFields::last_change,
                          &DiskStateFields::chunk_keys_masked,
                          &DiskStateFields::next_snapshot_seq,
                          &DiskStateFields::size_history};
    }
};

// These checks compare only the number of fields. Two fields swapped in order would still compile
// and give bytes that the decoder of DiskState reads wrongly, so a field added to a stored type
// must be added here at the same place.
static_assert(std::tuple_size_v<decltype(FatState::fields())> ==
              std::tuple_size_v<decltype(FatStateFields::fields())>);
static_assert(std::tuple_size_v<decltype(DiskState::fields())> ==
              std::tuple_size_v<decltype(DiskStateFields::fields())>);

DiskStateFields disk_state_fields(const OpenDisk& disk) {
    return {.fat = {.nodes = &disk.fat.nodes(),
                    .inodes = &disk.fat.inodes(),
                    .root = disk.fat.root(),
                    .last_inode = disk.fat.next_inode()},
            .placement = &disk.placement.entries(),
            .trash = &disk.trash,
            .snapshots = &disk.snapshots,
            .inode_versions = &disk.inode_versions,
            .last_change = &disk.last_change,
            .chunk_keys_masked = disk.chunk_keys_masked,
            .next_snapshot_seq = disk.next_snapshot_seq,
            .size_history = &disk.size_history};
}

}  // namespace

// Encodes through the borrowed fields; disk_state_of below copies the disk's maps to give a state
// that stands on its own.
std::vector<std::uint8_t> encode_disk_state_of(const OpenDisk& disk) {
    return encode_record(disk_state_fields(disk));
}

DiskState disk_state_of(const OpenDisk& disk) {
    return {.fat = fat_to_stored(disk.fat),
            .placement = disk.placement.entries(),
            .trash = disk.trash,
            .snapshots = disk.snapshots,
            .inode_versions = disk.inode_versions,
            .last_change = disk.last_change,
            .chunk_keys_masked = disk.chunk_keys_masked,
            .next_snapshot_seq = disk.next_snapshot_seq,
            .size_history = disk.size_history};
}

std::vector<std::uint8_t> seal_disk_state(const OpenDisk& disk) {
    const std::uint16_t version = full_state_container_version(disk.format_version);
    std::vector<std::uint8_t> plaintext = encode_disk_state_of(disk);
    // Appended after the last state field, where trailing_generation looks for it. A disk at
    // generation 4 writes 5, and its own journal_generation stays 4 here.
    append_record(plaintext, std::uint64_t{disk.journal_generation + 1});
    const auto aad = crypto::build_sealed_aad(crypto::labels::kDiskState, version);
    return seal_container(disk, version, aad, std::move(plaintext));
}

std::vector<std::uint8_t> seal_journal_delta(const OpenDisk& disk, const StateDelta& delta) {
    return seal_linked_entry(disk, delta);
}

std::vector<std::uint8_t> seal_journal_delta(const OpenDisk& disk,
                                             const BorrowedStateDelta& delta) {
    return seal_linked_entry(disk, delta);
}

std::expected<OpenedState, CoreError> open_sealed_state(std::span<const std::uint8_t> bytes,
                                                        const crypto::LockedKey& state_key) {
    const auto record = parse_record(bytes);
    if (!record) return std::unexpected(record.error());
    // The version comes from the unencrypted header, but it is part of the associated data, so a
    // record whose header version was changed does not open.
    const auto aad = crypto::build_sealed_aad(crypto::labels::kDiskState, record->version);
    auto plaintext = open_record(*record, state_key, aad);
    if (!plaintext) return std::unexpected(plaintext.error());
    return OpenedState{std::move(*plaintext), record->version};
}

std::expected<FullStateBody, CoreError> decode_full_state(std::span<const std::uint8_t> plaintext,
                                                          std::uint16_t container_version) {
    if (container_version < kFirstCurrentLayoutVersion) {
        // The first layout predates generations and is never written again.
        auto state = decode_disk_state(plaintext, container_version);
        if (!state) return std::unexpected(CoreError::from_encoding(state.error()));
        // This layout carries no generation, so nothing is looked for after the state and 0 is
        // returned.
        return FullStateBody{std::move(*state), 0};
    }
    Decoder decoder(plaintext);
    auto state = Codec<DiskState>::read(decoder);
    if (!state) return std::unexpected(CoreError::from_encoding(state.error()));
    // Read with the same decoder, which now stands just behind the state.
    const auto generation = trailing_generation(decoder);
    if (!generation) return std::unexpected(generation.error());
    state->last_change.reset();
    return FullStateBody{std::move(*state), *generation};
}

std::expected<JournalEntry, CoreError> open_journal_entry(std::span<const std::uint8_t> bytes,
                                                          const OpenDisk& disk) {
    const auto record = parse_record(bytes);
    if (!record) return std::unexpected(record.error());
    const crypto::LockedKey& key = *disk.state_key;
    // Tried first as a linked entry, then as an unlinked one of the disk's current generation.
    // Both use the same key, so it is the associated data that tells the forms apart; if neither
    // fits, the error comes from the second attempt.
    auto plaintext =
        open_record(*record, key, linked_journal_aad(record->version, disk.stored_state_hash));
    const bool linked = plaintext.has_value();
    if (!linked) {
        plaintext = open_record(*record, key,
                                unlinked_journal_aad(record->version, disk.journal_generation));
        if (!plaintext) return std::unexpected(plaintext.error());
    }
    // The result is held while the plaintext, which can contain chunk keys, is wiped; that happens
    // when decoding failed too.
    auto entry = decode_journal_entry(*plaintext, linked);
    ::explicit_bzero(plaintext->data(), plaintext->size());
    return entry;
}

}  // namespace velmora::state
