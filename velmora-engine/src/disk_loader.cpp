#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <vector>
#include <velmora/crypto/hashing.hpp>
#include <velmora/engine/disk_loader.hpp>
#include <velmora/engine/placement_realignment.hpp>
#include <velmora/state/delta_replay.hpp>
#include <velmora/state/disk_keys.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/disk_state_sealing.hpp>
#include <velmora/state/snapshot_tree.hpp>
#include <velmora/state/state_witness.hpp>
#include <velmora/types/bounded_stream.hpp>

namespace velmora::engine {

namespace {

void apply_delta(state::OpenDisk& disk, state::StateDelta delta) {
    state::apply_fat_delta(disk.fat, delta.fat);
    for (auto& [id, entry] : delta.placement_added) {
        disk.placement.insert_or_assign(id, std::move(entry));
    }
    disk.trash = std::move(delta.trash);
}

using StoredEntry = storage::Result<std::vector<std::uint8_t>>;

Task<StoredEntry> read_record(std::shared_ptr<storage::BlobStore> store, std::string key) {
    co_return co_await store->get(key);
}

// The records at `keys`, read together and answered in their order, each read whole before the
// answer: no read outlives the load.
Task<std::vector<StoredEntry>> read_records(std::shared_ptr<storage::BlobStore> store,
                                            std::vector<std::string> keys) {
    std::vector<StoredEntry> read;
    std::size_t next = 0;
    TaskSource<StoredEntry> source = [&]() -> std::optional<Task<StoredEntry>> {
        if (next == keys.size()) return std::nullopt;
        return read_record(store, std::move(keys[next++]));
    };
    ResultSink<StoredEntry> sink = [&](StoredEntry entry) {
        read.push_back(std::move(entry));
        return true;
    };
    const std::size_t in_flight = std::max<std::size_t>(keys.size(), 1);
    co_await stream_in_order<StoredEntry>(std::move(source), in_flight, std::move(sink));
    co_return read;
}

// The records at `keys` read one after another, from a store of this computer, which answers
// each read at once: the tasks that overlap a network store's reads would only add their own
// cost, a third of the check each journal entry's save makes.
Task<std::vector<StoredEntry>> read_local_records(const std::shared_ptr<storage::BlobStore>& store,
                                                  const std::vector<std::string>& keys) {
    std::vector<StoredEntry> read;
    read.reserve(keys.size());
    for (const std::string& key : keys) read.push_back(co_await store->get(key));
    co_return read;
}

std::vector<std::string> journal_batch_keys(const DiskId& disk_id, std::uint64_t first) {
    std::vector<std::string> keys;
    for (std::uint64_t seq = first; seq < first + kJournalReadsInFlight; ++seq)
        keys.push_back(state::journal_object_key(disk_id, seq));
    return keys;
}

// Entries first to first + kJournalReadsInFlight - 1.
Task<std::vector<StoredEntry>> read_journal_batch(const state::OpenDisk& disk,
                                                  std::uint64_t first) {
    co_return co_await read_records(disk.record_store, journal_batch_keys(disk.disk_id, first));
}

// What a load asks for in its first round: none of these names needs another's content.
struct FirstRound {
    StoredEntry key_record;
    StoredEntry sealed_state;
    StoredEntry witness;
    std::vector<StoredEntry> journal;  // the first batch
};

Task<FirstRound> read_first_round(std::shared_ptr<storage::BlobStore> store, DiskId disk_id) {
    std::vector<std::string> keys = journal_batch_keys(disk_id, 0);
    keys.insert(keys.begin(),
                {state::disk_key_object_key(disk_id), state::state_object_key(disk_id),
                 state::state_witness_key(disk_id)});
    std::vector<StoredEntry> read = co_await read_records(std::move(store), std::move(keys));
    co_return FirstRound{
        .key_record = std::move(read[0]),
        .sealed_state = std::move(read[1]),
        .witness = std::move(read[2]),
        .journal = std::vector<StoredEntry>(std::make_move_iterator(read.begin() + 3),
                                            std::make_move_iterator(read.end()))};
}

// The hash of the witness read beside the state, when it names that very state.
std::optional<crypto::Digest> witness_of(const StoredEntry& witness,
                                         const crypto::LockedKey& state_key,
                                         const state::StateWitness& loaded) {
    if (!witness) return std::nullopt;
    const auto opened = state::open_state_witness(*witness, state_key);
    if (!opened || *opened != loaded) return std::nullopt;
    return crypto::content_hash(*witness);
}

// How far the replay got: the next entry's number, whether a linked entry was applied, the
// content_hash of every record read so far (the state and the entries of the batches read), and
// whether the replay ended at another writer's entry.
struct ReplayCursor {
    std::uint64_t seq = 0;
    bool linked = false;
    std::vector<crypto::Digest> read;
    bool ended_at_other_writer = false;
};

// Whether the entry at the cursor's place stands where the store was given it: false when it
// was another writer's over the same state, which the journal read ends at.
//
// Two devices that loaded one state journal over it from one number on, and the store keeps
// whichever entry was put last at each number: the first that does not follow the entry before
// it is another writer's when the record it names is none of those read, since every writer
// names its own previous entry. One that names a record read is a record of this journal served
// out of its place.
std::expected<bool, state::CoreError> check_place(const state::OpenDisk& disk,
                                                  const state::JournalEntry& entry,
                                                  const ReplayCursor& cursor) {
    if (!entry.link) {
        // Only releases before links wrote unlinked entries, and never after a linked one.
        if (!cursor.linked) return true;
        return std::unexpected(state::CoreError::journal_altered(fmt::format(
            "la voce {} è in una forma più vecchia delle voci che la precedono", cursor.seq)));
    }
    if (entry.link->seq != cursor.seq) {
        return std::unexpected(state::CoreError::journal_altered(fmt::format(
            "la voce {} è stata trovata al posto della voce {}", entry.link->seq, cursor.seq)));
    }
    if (entry.link->previous == disk.journal_tip) return true;
    if (std::ranges::find(cursor.read, entry.link->previous) == cursor.read.end()) return false;
    return std::unexpected(state::CoreError::journal_altered(
        fmt::format("la voce {} non segue la voce che la precede", cursor.seq)));
}

// Applies the read entry at the cursor; whether the replay goes on past it.
std::expected<bool, state::CoreError> apply_read_entry(state::OpenDisk& disk,
                                                       const StoredEntry& bytes,
                                                       ReplayCursor& cursor) {
    if (!bytes) {
        if (bytes.error().kind == storage::StorageErrorKind::NotFound) return false;
        return std::unexpected(state::CoreError::from_storage(bytes.error()));
    }
    auto entry = state::open_journal_entry(*bytes, disk);
    if (!entry) {
        // Nothing may follow an entry that readers stop at: the next commit starts afresh. A
        // journal whose first entry does not open gave the disk nothing, and goes before that
        // full state is put.
        disk.full_state_due = true;
        if (cursor.seq == 0) disk.journal_unreadable = true;
        return false;
    }
    const auto placed = check_place(disk, *entry, cursor);
    if (!placed) return std::unexpected(placed.error());
    if (!*placed) {
        // The other writer's save follows this journal; here a whole state goes over both.
        disk.full_state_due = true;
        cursor.ended_at_other_writer = true;
        return false;
    }
    apply_delta(disk, std::move(entry->delta));
    disk.journal_tip = crypto::content_hash(*bytes);
    cursor.linked = cursor.linked || entry->link.has_value();
    ++cursor.seq;
    return true;
}

// Applies a batch read from the cursor on, moving the cursor past each entry applied; whether
// the replay goes on past the batch.
std::expected<bool, state::CoreError> apply_batch(state::OpenDisk& disk,
                                                  const std::vector<StoredEntry>& batch,
                                                  ReplayCursor& cursor) {
    for (const StoredEntry& bytes : batch) {
        if (bytes) cursor.read.push_back(crypto::content_hash(*bytes));
    }
    for (const StoredEntry& bytes : batch) {
        const auto applied = apply_read_entry(disk, bytes, cursor);
        if (!applied || !*applied) return applied;
    }
    return true;
}

// Whether one of `read`, read past the entry the replay stopped at, is an entry of the disk's
// journal: the store then holds the journal with a hole. Unlinked entries of a state without a
// generation are let be: a removal that failed halfway may have left those of an earlier state.
bool journal_goes_on(const state::OpenDisk& disk, std::span<const StoredEntry> read) {
    return std::ranges::any_of(read, [&](const StoredEntry& bytes) {
        if (!bytes) return false;
        const auto entry = state::open_journal_entry(*bytes, disk);
        return entry && (entry->link || disk.journal_generation != 0);
    });
}

// Applies the entries of the disk's journal from 0 on, in order, starting with `batch` (the
// entries from 0 on, already read), and leaves journal_counter at the first entry not applied.
// An entry of the journal found past that one refuses the load: the store dropped or hid the
// one the replay stopped at. Past another writer's entry the journal goes on as theirs or ours.
Task<std::expected<void, state::CoreError>> replay_journal(state::OpenDisk& disk,
                                                           std::vector<StoredEntry> batch) {
    disk.journal_tip = disk.stored_state_hash;
    ReplayCursor cursor{.read = {disk.stored_state_hash}};
    std::uint64_t first = 0;  // the number of batch[0]
    for (;;) {
        const auto more = apply_batch(disk, batch, cursor);
        if (!more) co_return std::unexpected(more.error());
        if (!*more) break;
        first = cursor.seq;
        batch = co_await read_journal_batch(disk, first);
    }
    if (cursor.ended_at_other_writer) {
        disk.journal_counter = cursor.seq;
        co_return std::expected<void, state::CoreError>{};
    }
    // What was read past the stop, or the next batch when the stop ended its batch.
    std::span<const StoredEntry> past = std::span(batch).subspan(cursor.seq - first + 1);
    if (past.empty()) {
        batch = co_await read_journal_batch(disk, cursor.seq + 1);
        past = batch;
    }
    if (journal_goes_on(disk, past)) {
        co_return std::unexpected(state::CoreError::journal_altered(fmt::format(
            "la voce {} manca o non si apre, ma il giornale prosegue oltre", cursor.seq)));
    }
    disk.journal_counter = cursor.seq;
    co_return std::expected<void, state::CoreError>{};
}

}  // namespace

Task<bool> journal_moved_on(const state::OpenDisk& disk, OwnEntries checked) {
    std::span<const crypto::Digest> expected = disk.own_journal_entries;
    if (checked == OwnEntries::Newest && !expected.empty()) expected = expected.last(1);
    std::vector<std::string> keys;
    for (std::uint64_t seq = disk.journal_counter - expected.size(); seq <= disk.journal_counter;
         ++seq)
        keys.push_back(state::journal_object_key(disk.disk_id, seq));
    std::vector<StoredEntry> read;
    if (disk.record_store->is_local()) {
        read = co_await read_local_records(disk.record_store, keys);
    } else {
        read = co_await read_records(disk.record_store, std::move(keys));
    }
    const auto unreadable = [](const StoredEntry& entry) {
        return !entry && entry.error().kind != storage::StorageErrorKind::NotFound;
    };
    if (std::ranges::any_of(read, unreadable)) co_return false;
    for (std::size_t at = 0; at < expected.size(); ++at) {
        if (!read[at] || crypto::content_hash(*read[at]) != expected[at]) co_return true;
    }
    co_return read.back() && state::open_journal_entry(*read.back(), disk).has_value();
}

Task<std::expected<std::optional<state::OpenDisk>, state::CoreError>> load_newer_stored_state(
    const state::OpenDisk& disk) {
    using Answer = std::expected<std::optional<state::OpenDisk>, state::CoreError>;
    const std::string state_key = state::state_object_key(disk.disk_id);
    const auto tag = co_await disk.record_store->version_tag(state_key);
    // The state the disk already follows, known by its tag without a read or by its bytes
    // without opening them: only an entry another device journaled since makes a newer one.
    const std::optional<storage::VersionTag> stored_tag = tag.value_or(std::nullopt);
    if (stored_tag && stored_tag == disk.stored_state_tag &&
        !co_await journal_moved_on(disk, OwnEntries::All))
        co_return Answer{std::nullopt};
    // On a store that never gives tags, the witness of that state still standing tells the same
    // without the state's download (state_witness.hpp).
    if (disk.stored_witness_hash && !disk.record_store->gives_version_tags()) {
        const auto witness =
            co_await disk.record_store->get(state::state_witness_key(disk.disk_id));
        if (witness && crypto::content_hash(*witness) == *disk.stored_witness_hash &&
            !co_await journal_moved_on(disk, OwnEntries::All))
            co_return Answer{std::nullopt};
    }
    const auto sealed = co_await disk.record_store->get(state_key);
    if (!sealed) co_return Answer{std::nullopt};
    const crypto::Digest sealed_hash = crypto::content_hash(*sealed);
    if (sealed_hash == disk.stored_state_hash && !co_await journal_moved_on(disk, OwnEntries::All))
        co_return Answer{std::nullopt};
    const auto opened = state::open_sealed_state(*sealed, *disk.state_key);
    if (!opened) co_return Answer{std::nullopt};
    auto body = state::decode_full_state(opened->plaintext, opened->version);
    if (!body || body->generation < disk.journal_generation) co_return Answer{std::nullopt};
    if (body->generation == disk.journal_generation &&
        !co_await journal_moved_on(disk, OwnEntries::All))
        co_return Answer{std::nullopt};

    state::OpenDisk newer = state::open_disk_handle(
        crypto::lock_key_copy(disk.root_key->view()), disk.disk_id, disk.record_store,
        disk.backends, disk.data_count, disk.parity_count, std::move(body->state));
    newer.format_version = opened->version;
    newer.journal_generation = body->generation;
    newer.stored_state_hash = sealed_hash;
    newer.stored_state_tag = stored_tag;
    std::vector<StoredEntry> first_batch = co_await read_journal_batch(newer, 0);
    const auto replayed = co_await replay_journal(newer, std::move(first_batch));
    if (!replayed) co_return std::unexpected(replayed.error());
    newer.stored_tree = state::fat_file_paths(newer.fat);
    newer.stored_lists = state::stored_lists(newer.trash, newer.snapshots);
    co_return Answer{std::move(newer)};
}

Task<std::expected<state::OpenDisk, state::CoreError>> load_disk_from_store(
    crypto::LockedKey master_key, DiskId disk_id, std::shared_ptr<storage::BlobStore> store,
    state::BackendList backends, std::uint8_t data_count, std::uint8_t parity_count,
    Realignment realignment) {
    // The tag is asked before the state is read: a write between the two leaves them unequal.
    const auto tag = co_await store->version_tag(state::state_object_key(disk_id));
    FirstRound read = co_await read_first_round(store, disk_id);
    auto root_key = state::disk_key_from_record(master_key, disk_id, std::move(read.key_record));
    if (!root_key) co_return std::unexpected(root_key.error());
    const StoredEntry& sealed = read.sealed_state;
    if (!sealed) co_return std::unexpected(state::CoreError::from_storage(sealed.error()));
    const crypto::LockedKey state_key = state::derive_disk_state_key(*root_key, disk_id);
    const auto opened = state::open_sealed_state(*sealed, state_key);
    if (!opened) co_return std::unexpected(opened.error());
    auto body = state::decode_full_state(opened->plaintext, opened->version);
    if (!body) co_return std::unexpected(body.error());

    state::OpenDisk disk = state::open_disk_handle(std::move(*root_key), disk_id, std::move(store),
                                                   std::move(backends), data_count, parity_count,
                                                   std::move(body->state));
    disk.format_version = opened->version;
    disk.journal_generation = body->generation;
    disk.stored_state_hash = crypto::content_hash(*sealed);
    disk.stored_state_tag = tag.value_or(std::nullopt);
    disk.stored_witness_hash =
        witness_of(read.witness, state_key,
                   {.state_hash = disk.stored_state_hash, .generation = disk.journal_generation});
    const auto replayed = co_await replay_journal(disk, std::move(read.journal));
    if (!replayed) co_return std::unexpected(replayed.error());
    disk.stored_tree = state::fat_file_paths(disk.fat);
    disk.stored_lists = state::stored_lists(disk.trash, disk.snapshots);
    co_await realign_placement(disk, realignment);
    co_return disk;
}

}  // namespace velmora::engine
