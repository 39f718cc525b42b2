/*
 * Imports a disk package into a space: its records are read in order, its chunks uploaded in
 * batches, and the disk listed in the catalog at the end. The order matters, because the manifest
 * yields the disk key, the state needs that key, and chunks need the opened state. ImportRun
 * carries the manifest, open disk, pending chunks and placement between steps, while ImportWrites
 * remembers what has been written. The id is claimed and a note stored before any fragment goes
 * out, so a failed import can be undone from ImportWrites and a cut one cleaned up from the note.
 */
#include <fmt/format.h>

#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/engine/unfinished_disk_removal.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/disk_keys.hpp>
#include <velmora/state/disk_name_characters.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/disk_sizes.hpp>
#include <velmora/state/disk_state_sealing.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/state/unfinished_disks.hpp>
#include <velmora/state/utf8_text.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/storage_diag_sink.hpp>
#include <velmora/transfer/export_record.hpp>
#include <velmora/transfer/manifest_codec.hpp>
#include <velmora/transfer/package_error.hpp>
#include <velmora/transfer/package_format.hpp>
#include <velmora/transfer/package_import.hpp>
#include <velmora/transfer/package_records.hpp>
#include <velmora/types/bounded_stream.hpp>

namespace velmora::transfer {

namespace {

template <class T>
using Outcome = std::expected<T, state::CoreError>;
using Uploaded = Outcome<std::pair<Hash, storage::PlacementEntry>>;

constexpr std::size_t kChunkPrefix = 64;  // chunk id, content hash
constexpr std::string_view kFallbackName = "Disco importato";

// The keys of the records read so far.
struct RecordKeys {
    std::optional<crypto::LockedKey> key_record;   // the last 32-byte DiskKey record
    std::optional<crypto::LockedKey> disk_key;     // K_d of the kept manifest
    std::optional<crypto::LockedKey> kept_record;  // the key record K_d came from
};

std::unexpected<state::CoreError> refused(std::string text) {
    return std::unexpected(package_error(std::move(text)));
}

// An absent key stays absent; a present one is duplicated through lock_key_copy, so the two
// optionals own separate keys.
std::optional<crypto::LockedKey> copy_of(const std::optional<crypto::LockedKey>& key) {
    if (!key) return std::nullopt;
    return crypto::lock_key_copy(key->view());
}

crypto::LockedKey disk_key_from(const crypto::LockedKey& master,
                                const std::optional<crypto::LockedKey>& key_record,
                                const DiskId& id) {
    // Without a key record the disk key is a copy of the master key itself; with one it is derived
    // from the master key, the record and the disk id.
    if (!key_record) return crypto::lock_key_copy(master.view());
    return state::derive_disk_key_wrap_key(master, key_record->view(), id);
}

bool holds_id(std::span<const state::DiskEntry> catalog, const DiskId& id) {
    for (const state::DiskEntry& entry : catalog) {
        if (entry.id == id) return true;
    }
    return false;
}

// The typed name trimmed, checked against the catalog; none when no name was typed.
Outcome<std::optional<std::string>> typed_name(std::span<const state::DiskEntry> catalog,
                                               const std::optional<std::string>& name) {
    // The two layers mean different things: an error is a refused name, while an empty optional is
    // a success in which no name was typed.
    if (!name) return std::optional<std::string>{};
    std::string trimmed(state::trim_white_space(*name));
    if (trimmed.empty()) return refused("il nome del disco non può essere vuoto");
    // The comparison uses the trimmed text, so a typed \" Foto \" collides with a listed \"Foto\".
    if (find_package_entry(catalog, trimmed)) {
        return refused(
            fmt::format("in questa destinazione c'è già un disco che si chiama «{}»", trimmed));
    }
    return std::optional<std::string>(std::move(trimmed));
}

// Runs twice per import: early, before anything is written, and again inside the catalog change,
// where the list may have gained an entry in the meantime.
Outcome<void> identity_checks(std::span<const state::DiskEntry> catalog, const DiskId& id,
                              const std::optional<std::string>& name) {
    if (holds_id(catalog, id)) return refused("questo disco è già presente in questo spazio");
    auto typed = typed_name(catalog, name);
    if (!typed) return std::unexpected(std::move(typed.error()));
    return {};
}

// What a name typed at creation may not hold either (a control character or a direction mark),
// nor a path separator. The text is valid UTF-8, as the manifest's decoder checks.
bool acceptable_disk_name(std::string_view name) {
    return !name.empty() && !state::holds_disk_name_control(name) &&
           name.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace

// A crafted package may hold anything in its name, so only the replaced name's length is logged.
std::string importable_package_name(std::string nome) {
    // The name is kept whole or replaced whole; it is never partly cleaned. An empty name gets the
    // fallback without a log line.
    if (acceptable_disk_name(nome)) return nome;
    if (!nome.empty()) {
        storage::diag_sink_emit(
            fmt::format("importazione: nome del pacchetto non valido ({} byte), sostituito da «{}»",
                        nome.size(), kFallbackName));
    }
    return std::string(kFallbackName);
}

namespace {

// The manifest's checked name, or the first free "(importato)" form of it.
std::string free_manifest_name(std::span<const state::DiskEntry> catalog, std::string nome) {
    // The fallback can be taken as well, so the search for a free form starts from the replaced
    // name. With \"Foto\" listed the result is \"Foto (importato)\"; with that listed too, the
    // next tries are \"Foto (importato 3)\" and \"Foto (importato 4)\".
    nome = importable_package_name(std::move(nome));
    if (!find_package_entry(catalog, nome)) return nome;
    std::string candidate = fmt::format("{} (importato)", nome);
    for (std::uint32_t n = 3; find_package_entry(catalog, candidate); ++n) {
        candidate = fmt::format("{} (importato {})", nome, n);
    }
    return candidate;
}

Outcome<void> take_manifest(ImportRun& run, RecordKeys& keys, std::span<const std::uint8_t> body) {
    crypto::LockedKey disk_key =
        disk_key_from(*run.space.master_key(), keys.key_record, run.package_id);
    // The manifest key depends on the key record read so far, so a DiskKey record has to come
    // before the manifest it belongs to.
    const auto plaintext = open_export_record(derive_manifest_key(disk_key, run.package_id), body);
    if (!plaintext) return std::unexpected(plaintext.error());
    auto manifest = decode_manifest(*plaintext);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    // Nothing is stored in the run or the keys until the manifest has both opened and decoded, so
    // a failure above leaves them as they were.
    run.manifest = std::move(*manifest);
    keys.disk_key = std::move(disk_key);
    // The record is copied because a later DiskKey record replaces key_record; write_disk must
    // store the one that this disk key was derived from.
    keys.kept_record = copy_of(keys.key_record);
    // undo_import deletes fragments only when this is set. Chunks are refused before the manifest
    // and state, so it is set before the first fragment can be written.
    run.writes.created_disk = run.package_id;
    return {};
}

Outcome<void> take_state(ImportRun& run, const RecordKeys& keys,
                         std::span<const std::uint8_t> body) {
    // The key opens the state, and the manifest supplies the format number and chunk total used
    // below, so both must be there already.
    if (!keys.disk_key || !run.manifest)
        return refused("pacchetto malformato: stato prima del manifesto");
    const auto opened =
        state::open_sealed_state(body, state::derive_disk_state_key(*keys.disk_key, run.package_id));
    if (!opened) return std::unexpected(opened.error());
    auto decoded = state::decode_full_state(opened->plaintext, opened->version);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // The disk handle gets its own copy of the key, and the backends of the destination rather
    // than any named by the package.
    run.disk.emplace(state::open_disk_handle(
        crypto::lock_key_copy(keys.disk_key->view()), run.package_id, run.space.record_store(),
        run.destination.backends, run.destination.data, run.destination.parity,
        std::move(decoded->state)));
    run.disk->journal_generation = decoded->generation;
    run.disk->kept_figures = run.space.kept_figures();
    // A manifest value from 1 to 3 can only lower the version: opened 3 with packaged 2 gives 2,
    // and opened 2 with packaged 3 stays 2. A value outside that range, such as 0 or 7, is ignored
    // and the opened version is used.
    const std::uint16_t packaged = run.manifest->formato_stato;
    run.disk->format_version =
        packaged >= 1 && packaged <= 3 ? std::min(opened->version, packaged) : opened->version;
    run.progress(0, run.manifest->chunk);
    return {};
}

Task<Outcome<void>> take_chunk(ImportRun& run, std::vector<std::uint8_t> body) {
    if (!run.disk || !run.manifest)
        co_return refused("pacchetto malformato: chunk prima dello stato");
    // This bound keeps the fixed 32-byte slices below inside the body. A body of exactly 64 bytes
    // passes, with empty content.
    if (body.size() < kChunkPrefix) co_return refused("record chunk malformato");
    const std::span<const std::uint8_t> whole(body);
    // The hash covers everything after the prefix and is compared with bytes 32 to 63, so a
    // damaged chunk is refused before it joins a batch.
    const crypto::Digest digest = crypto::content_hash(whole.subspan(kChunkPrefix));
    if (!std::ranges::equal(digest, whole.subspan(32, 32))) {
        co_return refused(fmt::format(
            "il pacchetto è danneggiato (blocco {}): l'archivio non è integro",
            state::to_hex(whole.first(32))));
    }
    // The waiting batch goes first when this body would push it over the limit. With a limit of
    // 100 and 80 bytes waiting, a body of 30 sends the 80 and then starts a new batch. A body of
    // 120 on its own is accepted and sent at once by the check below.
    if (!run.pending.empty() && run.pending_bytes + body.size() > kImportBatchBytes) {
        if (auto sent = co_await read_package_chunks(run); !sent) co_return sent;
    }
    PendingChunk chunk{.id = {}, .body = std::move(body)};
    // The id is read from the chunk's own buffer, since body has been moved from by now.
    std::copy_n(chunk.body.begin(), 32, chunk.id.bytes.begin());
    run.pending_bytes += chunk.body.size();
    run.pending.push_back(std::move(chunk));
    // Equality is enough for the count: chunks are added one at a time and a successful send
    // empties the list.
    if (run.pending.size() == kImportBatchRecords || run.pending_bytes >= kImportBatchBytes)
        co_return co_await read_package_chunks(run);
    co_return Outcome<void>{};
}

Task<Outcome<void>> read_records(ImportRun& run, PackageReader& reader, RecordKeys& keys) {
    for (;;) {
        auto record = read_package_record(reader);
        // Three outcomes are told apart here: an error, a success holding no record, which ends
        // the loop, and a record to handle.
        if (!record) co_return std::unexpected(std::move(record.error()));
        if (!*record) co_return Outcome<void>{};
        auto& [kind, body] = **record;
        Outcome<void> taken;
        switch (kind) {
            case PackageRecordKind::DiskKey:
                // A key record of another size is passed over without an error, and the previous
                // key_record stays in place.
                if (body.size() == kKeyObjectSize) {
                    keys.key_record.emplace(crypto::KeyView(body.data(), kKeyObjectSize));
                    // The plain key bytes are wiped from the record buffer once the locked key has
                    // been built from them.
                    std::ranges::fill(body, 0);
                }
                break;
            case PackageRecordKind::Manifest:
                taken = take_manifest(run, keys, body);
                break;
            case PackageRecordKind::State:
                taken = take_state(run, keys, body);
                break;
            case PackageRecordKind::Chunk:
                // The body is moved in, so a chunk waiting in the batch owns its bytes after this
                // record is gone.
                taken = co_await take_chunk(run, std::move(body));
                break;
            // A kind without a case of its own is skipped, and taken keeps its initial success.
            default:
                break;
        }
        if (!taken) co_return taken;
    }
}

// A storage that already holds fragments of this id would share its prefix with the imported
// disk, so a later release of either would delete the other's; checked before any write, even
// for a package without chunks.
Task<Outcome<void>> check_destinations(const engine::BackendSet& destination, const DiskId& id) {
    const std::string prefix = fmt::format("disks/{}/obj/", state::disk_id_text(id));
    for (const auto& backend : destination.backends) {
        // The id's own prefix has to be empty on every backend; a listing that fails stops the
        // import, because it does not show that the prefix is empty.
        auto listed = co_await backend->list(prefix);
        if (!listed) co_return std::unexpected(state::CoreError::from_storage(listed.error()));
        if (!listed->empty()) co_return refused("questo disco è già presente su questo supporto");
        // A marker can stand without fragments, as it is written before them, so the listing alone
        // would not reveal it.
        const auto marker = co_await backend->get(state::unfinished_marker_key(id));
        if (marker) co_return refused("questo disco è già presente su questo supporto");
        // Only NotFound counts as absence. Another error, such as an unreachable storage, leaves
        // the question open and is returned as a failure.
        if (marker.error().kind != storage::StorageErrorKind::NotFound)
            co_return std::unexpected(state::CoreError::from_storage(marker.error()));
    }
    co_return Outcome<void>{};
}

// The catalog change of the last step, against the list as it stands then.
state::CatalogChange append_entry(const ImportRun& run, const ImportDestination& destination,
                                  const std::optional<std::string>& name, std::string& chosen) {
    // The change holds references to the run, destination, name and chosen, so they must outlive
    // its use; write_disk keeps them alive while it awaits the catalog update.
    return [&run, &destination, &name, &chosen](std::vector<state::DiskEntry>& catalog)
               -> Outcome<void> {
        if (auto checked = identity_checks(catalog, run.package_id, name); !checked)
            return checked;
        // A typed name that is taken has already been refused above, whereas a taken manifest name
        // is given a free form. The typed name is trimmed again because the checks do not hand
        // back their trimmed copy.
        chosen = name ? std::string(state::trim_white_space(*name))
                      : free_manifest_name(catalog, run.manifest->nome);
        catalog.push_back({.id = run.package_id,
                           .name = chosen,
                           .backends = destination.backends,
                           .ec = {destination.data, destination.parity},
                           .snapshot_interval_secs = run.manifest->snapshot_interval_secs,
                           .mode = state::DiskMode::Cached,
                           .deleted_at = std::nullopt,
                           .description = run.manifest->descrizione,
                           .reclaiming = std::nullopt,
                           .spostamento = std::nullopt});
        return {};
    };
}

// Key record, state, catalog entry, declared size.
Task<Outcome<void>> write_disk(ImportRun& run, const RecordKeys& keys,
                               const ImportDestination& destination,
                               const std::optional<std::string>& name) {
    state::OpenDisk& disk = *run.disk;
    // Set before the first put, not after: a put that reports failure may still have left
    // something behind, and this flag makes undo_import keep the note.
    run.writes.records_written = true;
    if (keys.kept_record) {
        // What is stored is the key record and not the disk key derived from it. A package without
        // a key record stores nothing here.
        auto stored = co_await run.space.record_store()->put(
            state::disk_key_object_key(run.package_id), keys.kept_record->view());
        if (!stored) co_return std::unexpected(state::CoreError::from_storage(stored.error()));
    }
    // The placement gathered from this import's uploads replaces whatever the package's state
    // carried.
    disk.placement = std::move(run.placement);
    disk.full_state_due = true;
    // The state is saved before the catalog entry is added, so a failure here leaves no listed
    // disk without its state.
    if (auto saved = co_await engine::save_disk_state(disk); !saved) co_return saved;
    std::string chosen;
    auto updated = co_await state::update_disk_catalog(run.space.records(),
                                                       append_entry(run, destination, name, chosen));
    // This is the last step that can fail the import. The results of the removals and the size
    // write below are discarded, because the disk is already listed.
    if (!updated) co_return std::unexpected(std::move(updated.error()));
    // The disk is listed: the markers go, then the note; what a cut leaves of them the next
    // start removes.
    if (run.writes.marked) {
        const std::string marker = state::unfinished_marker_key(run.package_id);
        for (const auto& backend : run.destination.backends) (void)co_await backend->remove(marker);
    }
    (void)co_await state::forget_unfinished_disk(run.space.records(), run.package_id);
    if (run.manifest->dimensione) {
        (void)co_await state::save_disk_sizes(run.space.records(), run.package_id,
                                              run.manifest->dimensione);
    }
    // The change has run by now, so chosen holds the name that was really listed, which may differ
    // from the manifest's.
    run.summary.nome = std::move(chosen);
    co_return Outcome<void>{};
}

// Whether every key went. The markers go last, and only once every fragment has: a fragment
// left without its marker would be left by the start's clean-up for good, and every later import
// of the id refused.
Task<bool> delete_written_fragments(const ImportWrites& writes, const DiskId& id) {
    const std::string marker = state::unfinished_marker_key(id);
    std::vector<ImportWrites::FragmentKey> markers;
    bool deleted = true;
    // The loop carries on after a failed removal, so one unreachable backend does not keep the
    // fragments on the others. fragment_keys returns a copy, which is why its entries can be moved
    // from.
    for (auto& written : writes.fragment_keys()) {
        // Markers are noted in the same list as fragments, and only their key tells them apart.
        if (written.second == marker) {
            markers.push_back(std::move(written));
        } else if (!co_await written.first->remove(written.second)) {
            deleted = false;
        }
    }
    if (!deleted) co_return false;
    for (const auto& [backend, key] : markers) {
        if (!co_await backend->remove(key)) deleted = false;
    }
    co_return deleted;
}

// A failed import takes back what it wrote: its fragments one by one, then its markers and note,
// so that a refused package leaves the space as it was. A record written or a key that would not
// go keeps the note, for a retry or the next start to remove.
Task<void> undo_import(const engine::Space& space, const ImportWrites& writes) {
    // If nothing was created there is nothing to delete, so deleted starts as true and a note
    // stored just before an early failure can still be dropped.
    bool deleted = true;
    if (writes.created_disk)
        deleted = co_await delete_written_fragments(writes, *writes.created_disk);
    if (writes.noted && deleted && !writes.records_written)
        (void)co_await state::forget_unfinished_disk(space.records(), *writes.noted);
}

// Each destination gets the note's token as the id's marker before its first fragment, noted
// for the clean-up like a fragment. The marker is made durable at once: the clean-up after a
// power cut removes the id's fragments only where it finds the marker whole.
Task<Outcome<void>> mark_destinations(ImportRun& run) {
    // Called for every batch, but the markers are written only for the first one that is sent.
    if (run.writes.marked) co_return Outcome<void>{};
    const std::string marker = state::unfinished_marker_key(run.package_id);
    for (const auto& backend : run.destination.backends) {
        // Noted before the put, so that a put which fails halfway is still covered by the undo.
        run.writes.note(backend, marker);
        auto put = co_await backend->put(marker, run.writes.token);
        // A failed put skips the durability step, and the check below reports whichever of the two
        // failed.
        if (put) put = co_await backend->make_puts_durable();
        if (!put) co_return std::unexpected(state::CoreError::from_storage(put.error()));
    }
    // Reached only when every backend holds a durable marker; a failure partway leaves it false
    // and ends the import.
    run.writes.marked = true;
    co_return Outcome<void>{};
}

// What an earlier import of this id left when it was cut (its note names it) goes before the
// destinations are checked, so that a retry is not refused by it.
Task<Outcome<void>> clear_unfinished_import(const engine::Space& space, const DiskId& id,
                                            ImportWrites& writes) {
    // The claim is stored in writes, which import_package_with_backends keeps until undo_import
    // has finished, so the id stays claimed during the undo too.
    writes.claim = engine::claim_disk_id(id);
    if (!writes.claim) co_return refused("questo disco è già presente su questo supporto");
    const auto noted = co_await state::load_unfinished_disks(space.records());
    if (!noted) co_return std::unexpected(noted.error());
    const auto earlier = std::ranges::find(*noted, id, &state::UnfinishedDisk::id);
    // With no note for this id there is nothing to clear, which is the usual first import.
    if (earlier == noted->end()) co_return Outcome<void>{};
    co_return co_await engine::remove_unfinished_disk(space, *earlier);
}

Task<Outcome<void>> note_import(const engine::Space& space, const DiskId& id,
                                const ImportDestination& destination, ImportWrites& writes) {
    // The same 16 random bytes go into the note and into each marker, which ties a marker to the
    // import that wrote it.
    writes.token.resize(16);
    crypto::random_bytes(writes.token);
    // Named: g++ 12 mishandles an aggregate made inside an awaited expression.
    state::UnfinishedDisk unfinished{.id = id,
                                     .backends = destination.backends,
                                     .mode = state::DiskMode::Cached,
                                     .token = writes.token};
    const auto noted = co_await state::note_unfinished_disk(space.records(), std::move(unfinished));
    if (!noted) co_return std::unexpected(noted.error());
    // Set only after the note has been stored, so the undo does not try to forget a note that was
    // never confirmed.
    writes.noted = id;
    co_return Outcome<void>{};
}

}  // namespace

void ImportWrites::note(std::shared_ptr<storage::StorageBackend> backend, std::string_view key) {
    // Uploads in flight report their keys through this method, so the list is guarded against
    // concurrent additions.
    const std::lock_guard guard(lock_);
    keys_.emplace_back(std::move(backend), std::string(key));
}

std::vector<ImportWrites::FragmentKey> ImportWrites::fragment_keys() const {
    // A copy is returned, so the caller can walk it and await removals without holding the lock.
    const std::lock_guard guard(lock_);
    return keys_;
}

bool find_package_entry(std::span<const state::DiskEntry> catalog, std::string_view name) {
    for (const state::DiskEntry& entry : catalog) {
        if (entry.name == name) return true;
    }
    return false;
}

std::expected<state::OpenDisk*, state::CoreError> package_missing_state(
    std::optional<state::OpenDisk>& disk) {
    if (!disk) return refused("pacchetto senza stato");
    // The pointer refers into the caller's optional and is valid only while that optional keeps
    // its value.
    return &*disk;
}

Task<Uploaded> upload_package_chunk(storage::UploadTarget target, std::string disk_id,
                                    PendingChunk chunk, storage::FragmentKeySink before_upload) {
    // The 64-byte prefix is not uploaded. The span points into chunk, a by-value parameter that
    // lives in the coroutine's frame until the upload ends.
    const std::span<const std::uint8_t> sealed = std::span(chunk.body).subspan(kChunkPrefix);
    auto placed = co_await storage::put_chunk_fragments_reporting(target, disk_id, sealed, chunk.id,
                                                                  std::move(before_upload));
    if (!placed) co_return std::unexpected(state::CoreError::from_storage(placed.error()));
    // The id travels with the placement so the caller can file the result without the chunk, which
    // has been moved away.
    co_return std::pair{chunk.id, std::move(*placed)};
}

Task<Outcome<void>> read_package_chunks(ImportRun& run) {
    // An empty batch returns before the markers are written, so a package without chunks leaves
    // none on the destinations.
    if (run.pending.empty()) co_return Outcome<void>{};
    state::OperationState now = run.control->state();
    // A pause can end in a stop, so the state is read again from the wait. The control is
    // consulted here only, between batches; uploads already started are not interrupted by it.
    if (now == state::OperationState::Pause) now = co_await run.control->wait_while_paused();
    if (now == state::OperationState::Stop) co_return refused("importazione interrotta");
    if (!run.disk) co_return refused("pacchetto malformato: chunk prima dello stato");
    if (auto marked = co_await mark_destinations(run); !marked) co_return marked;

    const storage::UploadTarget target{run.disk->backends, run.disk->data_count,
                                       run.disk->parity_count};
    const std::string disk_id = state::disk_id_text(run.package_id);
    ImportWrites& writes = run.writes;
    // Handed to each upload to record a key before its fragment is sent, so a fragment whose
    // upload then fails is known to the undo as well.
    const storage::FragmentKeySink note = [&writes](const auto& backend, std::string_view key) {
        writes.note(backend, key);
    };
    std::size_t next = 0;
    std::vector<Uploaded> results;
    results.reserve(run.pending.size());
    co_await stream_in_order<Uploaded>(
        [&]() -> std::optional<Task<Uploaded>> {
            // An empty optional tells the stream that no uploads are left. Each chunk is moved
            // into its task, so its memory is released as that task goes.
            if (next == run.pending.size()) return std::nullopt;
            return upload_package_chunk(target, disk_id, std::move(run.pending[next++]), note);
        },
        kImportUploadsInFlight,
        [&](Uploaded uploaded) {
            // Failed uploads are collected like the others and the stream goes on; errors are
            // looked at below, once the stream has finished.
            results.push_back(std::move(uploaded));
            return true;
        });
    // The entries are only moved-from shells now, and the byte count must be reset with them or
    // the next batch would be sent too early.
    run.pending.clear();
    run.pending_bytes = 0;

    for (Uploaded& uploaded : results) {
        if (!uploaded) co_return std::unexpected(std::move(uploaded.error()));
        run.summary.byte += uploaded->second.ct_len;
        ++run.summary.chunk;
        run.placement.insert_or_assign(uploaded->first, std::move(uploaded->second));
    }
    // The manifest can be read without a check because take_state opens the disk only when a
    // manifest is present.
    run.progress(run.summary.chunk, run.manifest->chunk);
    co_return Outcome<void>{};
}

Task<Outcome<ImportSummary>> import_export_package(
    const engine::Space& space, std::filesystem::path path, std::optional<std::string> name,
    const ImportDestination& destination, engine::BackendSet backends, PackageProgress progress,
    std::shared_ptr<state::OperationControl> control, ImportWrites& writes) {
    // The checks that only read come first. The note is stored after them and before the first
    // record, so that every later write has a note behind it.
    auto reader = PackageReader::open(path);
    if (!reader) co_return std::unexpected(std::move(reader.error()));
    const auto header = read_package_header(*reader);
    if (!header) co_return std::unexpected(header.error());
    const auto catalog = co_await state::load_disk_catalog(space.records());
    if (!catalog) co_return std::unexpected(catalog.error());
    if (auto checked = identity_checks(*catalog, header->package_id, name); !checked)
        co_return std::unexpected(std::move(checked.error()));
    if (auto cleared = co_await clear_unfinished_import(space, header->package_id, writes);
        !cleared)
        co_return std::unexpected(std::move(cleared.error()));
    if (auto checked = co_await check_destinations(backends, header->package_id); !checked)
        co_return std::unexpected(std::move(checked.error()));
    if (auto noted = co_await note_import(space, header->package_id, destination, writes); !noted)
        co_return std::unexpected(std::move(noted.error()));

    // writes belongs to the caller, so what is recorded through the run is still there when this
    // coroutine returns an error.
    ImportRun run{.space = space,
                  .destination = std::move(backends),
                  .package_id = header->package_id,
                  .progress = std::move(progress),
                  .control = std::move(control),
                  .writes = writes,
                  .manifest = std::nullopt,
                  .disk = std::nullopt,
                  .placement = {},
                  .pending = {},
                  .pending_bytes = 0,
                  .summary = {}};
    run.pending.reserve(kImportBatchRecords);
    RecordKeys keys;
    if (auto read = co_await read_records(run, *reader, keys); !read)
        co_return std::unexpected(std::move(read.error()));
    // Sends the last, partly filled batch, which read_records leaves waiting when the package
    // ends.
    if (auto sent = co_await read_package_chunks(run); !sent)
        co_return std::unexpected(std::move(sent.error()));
    // Checked before write_disk, which uses the manifest and the disk without testing them.
    if (!run.manifest) co_return refused("pacchetto senza manifesto");
    if (auto disk = package_missing_state(run.disk); !disk)
        co_return std::unexpected(std::move(disk.error()));
    if (auto written = co_await write_disk(run, keys, destination, name); !written)
        co_return std::unexpected(std::move(written.error()));
    co_return std::move(run.summary);
}

Task<Outcome<ImportSummary>> import_package_with_backends(
    const engine::Space& space, std::filesystem::path path, std::optional<std::string> name,
    ImportDestination destination, PackageProgress progress,
    std::shared_ptr<state::OperationControl> control) {
    // Resolved before anything is written, so a failure here needs no undo.
    auto backends = engine::resolve_backend_set(space, destination.backends, destination.data,
                                                destination.parity);
    if (!backends) co_return std::unexpected(std::move(backends.error()));
    ImportWrites writes;
    auto imported =
        co_await import_export_package(space, std::move(path), std::move(name), destination,
                                       std::move(*backends), std::move(progress), control, writes);
    // The undo reports nothing, and the caller gets the import's own error.
    if (!imported) co_await undo_import(space, writes);
    co_return imported;
}

}  // namespace velmora::transfer
