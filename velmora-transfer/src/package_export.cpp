/*
 * Writes a disk into one package file: header, key object if there is one, sealed manifest, sealed
 * state, then the chunks. write_export_package opens the disk, seals state and manifest up front,
 * and fills a temporary file that is renamed to the destination only once it is complete. Chunks
 * are read several at a time but written in list order, and an unreadable one is noted in the
 * result without ending the export. The manifest is built from the planned list, so its counts
 * include chunks that later prove unreadable.
 */
#include <boost/asio/this_coro.hpp>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <velmora/crypto/hashing.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/export_leftovers.hpp>
#include <velmora/engine/read_plan.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/disk_sizes.hpp>
#include <velmora/state/disk_state_codec.hpp>
#include <velmora/state/disk_state_sealing.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/state/unplaced_chunks.hpp>
#include <velmora/state/utf8_text.hpp>
#include <velmora/storage/file_io.hpp>
#include <velmora/transfer/export_record.hpp>
#include <velmora/transfer/manifest_codec.hpp>
#include <velmora/transfer/package_error.hpp>
#include <velmora/transfer/package_format.hpp>
#include <velmora/transfer/export_temporary.hpp>
#include <velmora/transfer/package_export.hpp>
#include <velmora/transfer/package_records.hpp>
#include <velmora/types/task_set.hpp>

namespace velmora::transfer {

namespace {

using Bytes = std::vector<std::uint8_t>;
template <class T>
using Outcome = std::expected<T, state::CoreError>;

// One chunk to write: placed chunks carry their placement, cached-only ones none. The reference,
// when some file names the chunk, is what a cached copy is checked against.
struct ExportChunk {
    Hash id;
    std::optional<storage::PlacementEntry> placement;
    std::optional<storage::ChunkRef> ref;
    // The sealed length, taken from the placement or the reference before anything is read; the
    // manifest's byte total is the sum of these.
    std::uint64_t length = 0;
};

// What every read shares; owned by the reads, which may outlive a stopped export.
struct ReadContext {
    state::BackendList backends;
    std::shared_ptr<const crypto::LockedKey> root_key;
    std::shared_ptr<const state::ChunkCache> cache;
    bool keys_masked = true;
};

// The default value stands for a chunk that neither the cache nor the storages could give;
// `from_cache` has a meaning only when `readable` is set.
struct ChunkRead {
    Bytes bytes;
    bool readable = false;
    bool from_cache = false;
};

// Takes what the reads need out of the disk, so a read still running after a stop holds no
// reference to the disk itself.
std::shared_ptr<const ReadContext> read_context(const state::OpenDisk& disk) {
    return std::make_shared<const ReadContext>(
        ReadContext{disk.backends, disk.root_key, disk.chunk_cache, disk.chunk_keys_masked});
}

state::CoreError system_error(const std::error_code& error) {
    return package_error(error.message());
}

Task<Outcome<state::DiskEntry>> find_active_entry(const engine::Space& space,
                                                  const std::string& name) {
    auto catalog = co_await state::load_disk_catalog(space.records());
    if (!catalog) co_return std::unexpected(std::move(catalog.error()));
    for (state::DiskEntry& entry : *catalog) {
        // Deleted entries and those being reclaimed are passed over, so the search goes on to an
        // active entry of the same name.
        if (entry.name == name && !entry.deleted_at && !entry.reclaiming) co_return entry;
    }
    co_return std::unexpected(state::CoreError(state::CoreError::Kind::DiskNotFound));
}

// The 32 bytes of the key object; none when it is absent or of another length. Any other
// failure to read it is an error: exporting without it would give a package that never opens.
Task<Outcome<std::optional<Bytes>>> read_key_object(const engine::Space& space,
                                                    const state::DiskEntry& entry) {
    // The key object is kept apart from the disk's state, in the record store chosen by the
    // entry's mode, so it has to be fetched on its own.
    const std::string key = state::disk_key_object_key(entry.id);
    auto stored = co_await space.disk_record_store(entry.mode)->get(key);
    if (!stored) {
        if (stored.error().kind == storage::StorageErrorKind::NotFound)
            co_return std::optional<Bytes>{};
        co_return std::unexpected(state::CoreError::from_storage(std::move(stored.error())));
    }
    if (stored->size() != kKeyObjectSize) co_return std::optional<Bytes>{};
    co_return std::optional<Bytes>(std::move(*stored));
}

std::unordered_map<Hash, storage::ChunkRef> chunk_refs(const state::OpenDisk& disk) {
    std::unordered_map<Hash, storage::ChunkRef> refs;
    for (const auto& [hash, node] : disk.fat.nodes()) {
        if (const auto* file = std::get_if<state::FileNode>(&node)) {
            // A chunk shared by several files or places is entered once, with the first reference
            // met.
            for (const storage::ChunkRef& ref : file->chunks) refs.emplace(ref.id, ref);
        }
    }
    return refs;
}

// The placement map in its iteration order, then the chunks only the cache holds.
std::vector<ExportChunk> export_chunks(const state::OpenDisk& disk) {
    const auto refs = chunk_refs(disk);
    std::vector<ExportChunk> chunks;
    chunks.reserve(disk.placement.size());
    for (const auto& [id, placement] : disk.placement) {
        // A placed chunk that no file names gets no reference; read_chunk then cannot check a
        // cached copy and goes straight to the fragments.
        const auto ref = refs.find(id);
        chunks.push_back({id, placement,
                          ref == refs.end() ? std::nullopt : std::optional(ref->second),
                          placement.ct_len});
    }
    // These chunks have no placement, so read_chunk can take them only from the cache. Leaving
    // them out would give a package whose state names chunks it neither holds nor reports as
    // missing.
    for (const storage::ChunkRef& ref : state::collect_unplaced_chunk_refs(disk)) {
        chunks.push_back({ref.id, std::nullopt, ref, ref.ct_len});
    }
    return chunks;
}

// The cached copy when it opens as the chunk; otherwise the fragments, which are not cached.
Task<ChunkRead> read_chunk(std::shared_ptr<const ReadContext> context, ExportChunk chunk) {
    // The context arrives by value, so the shared pointer in this coroutine's frame keeps the back
    // ends, key and cache alive until the read ends.
    if (context->cache && chunk.ref) {
        auto cached = state::cache_read_and_touch(*context->cache, chunk.id);
        // A cached copy that does not open as the chunk is passed over, and the fragments are
        // tried next.
        if (cached && engine::chunk_opens(context->root_key->view(), context->keys_masked,
                                          *chunk.ref, *cached)) {
            co_return ChunkRead{std::move(*cached), true, true};
        }
    }
    // Nowhere left to read from: the empty ChunkRead makes write_chunks list the chunk as missing.
    if (!chunk.placement) co_return ChunkRead{};
    auto fetched = co_await storage::get_chunk_fragments(context->backends, *chunk.placement);
    // The storage error is not kept; the caller learns only that the chunk was unreadable, and the
    // export goes on.
    if (!fetched) co_return ChunkRead{};
    co_return ChunkRead{std::move(*fetched), true, false};
}

state::Manifesto build_manifest(const state::DiskEntry& entry, const state::OpenDisk& disk,
                                std::optional<std::uint64_t> declared_size,
                                const std::vector<ExportChunk>& chunks, std::uint64_t exported_at) {
    std::uint64_t bytes = 0;
    // Three chunks with sealed lengths of 100, 100 and 40 give a count of 3 and a total of 240
    // bytes, whether or not they can be read later.
    for (const ExportChunk& chunk : chunks) bytes += chunk.length;
    return {.nome = entry.name,
            .descrizione = entry.description,
            .ec = entry.ec,
            .snapshot_interval_secs = entry.snapshot_interval_secs,
            .dimensione = declared_size,
            .chunk = chunks.size(),
            .byte = bytes,
            .esportato_il = exported_at,
            .formato_stato = state::full_state_container_version(disk.format_version)};
}

// Only the extension changes, so the temporary file lies in the destination's folder and the final
// rename stays within it: "a.pkg" is written as "a.velmora-parte".
std::filesystem::path temporary_path(std::filesystem::path destination) {
    return destination.replace_extension("velmora-parte");
}

// What comes before the chunks, borrowed.
struct PackageHead {
    // The references and spans point into the export source and the prepared package, which
    // write_export_package keeps until the file is written.
    const DiskId& id;
    const std::optional<Bytes>& key_object;
    std::span<const std::uint8_t> manifest;
    std::span<const std::uint8_t> sealed_state;
};

// Writes in a fixed order and returns the first failure at once, so nothing follows a record that
// was not written.
Outcome<void> write_head(PackageWriter& writer, const PackageHead& head) {
    const PackageHeaderBytes header = package_header_bytes(head.id);
    if (auto written = writer.write(header); !written) return written;
    // A disk without a usable key object gets no key record at all, rather than an empty one.
    if (head.key_object) {
        if (auto written =
                write_package_record(writer, PackageRecordKind::DiskKey, {*head.key_object});
            !written)
            return written;
    }
    if (auto written = write_package_record(writer, PackageRecordKind::Manifest, {head.manifest});
        !written)
        return written;
    return write_package_record(writer, PackageRecordKind::State, {head.sealed_state});
}

Outcome<void> write_chunk(PackageWriter& writer, const Hash& id, std::span<const std::uint8_t> bytes) {
    // The digest covers the sealed bytes exactly as they go into the file and is stored beside the
    // chunk id, so a record can be checked without opening the chunk.
    const crypto::Digest digest = crypto::content_hash(bytes);
    return write_package_record(writer, PackageRecordKind::Chunk, {id.bytes, digest, bytes});
}

// The chunk loop: reads in flight, results written in list order. Answers whether a stop
// ended it.
Task<Outcome<bool>> write_chunks(PackageWriter& writer, const std::vector<ExportChunk>& chunks,
                                 std::shared_ptr<const ReadContext> context,
                                 const PackageProgress& progress, state::OperationControl& control,
                                 ExportPackageResult& result) {
    // Each read is started with its chunk's list position as tag, which is how a result finds its
    // turn whatever order the reads finish in.
    TaskSet<ChunkRead> reads(co_await boost::asio::this_coro::executor, kExportReadsInFlight);
    std::map<std::size_t, ChunkRead> arrived;  // ahead of their turn
    std::size_t started = 0;
    const std::uint64_t total = chunks.size();
    for (std::size_t next = 0; next < chunks.size(); ++next) {
        // The window counts reads still running as well as results waiting for their turn, which
        // bounds the memory held. With a limit of 4, chunks 0 to 3 start together; if 2 finishes
        // first it waits in `arrived`, and chunk 4 starts only after 0 has been dealt with.
        while (started < chunks.size() && started - next < kExportReadsInFlight) {
            reads.start(started, read_chunk(context, chunks[started]));
            ++started;
        }
        // Takes whatever finishes next until the chunk whose turn it is has come. That one is
        // already started, because the loop above starts at least up to `next`.
        while (!arrived.contains(next)) {
            auto finished = co_await reads.next_finished();
            arrived.emplace(finished.tag, std::move(finished.value));
        }
        // Looked at before each chunk is written, so a stop or pause falls between two records and
        // not inside one.
        state::OperationState now = control.state();
        if (now == state::OperationState::Pause) now = co_await control.wait_while_paused();
        // Reads may still be running here; they share ownership of the context, so leaving early
        // does not take it from them.
        if (now == state::OperationState::Stop) co_return true;

        ChunkRead read = std::move(arrived.at(next));
        // The bytes were moved out and the entry is removed, so a chunk's memory is released at
        // the end of its turn.
        arrived.erase(next);
        if (read.readable) {
            if (auto written = write_chunk(writer, chunks[next].id, read.bytes); !written)
                co_return std::unexpected(std::move(written.error()));
            ++result.chunk;
            result.byte += read.bytes.size();
            if (read.from_cache) ++result.da_cache;
        } else {
            // Nothing is written to the file for this chunk; its id in hex is the only trace, and
            // it goes back to the caller in the result.
            result.mancanti.push_back(state::to_hex(chunks[next].id.bytes));
        }
        // Every turn adds to exactly one of the two counts, so this equals next + 1. The test
        // against the total makes the last chunk report progress even when the count is not a
        // multiple of kExportProgressEvery.
        const std::uint64_t processed = result.chunk + result.mancanti.size();
        if (processed % kExportProgressEvery == 0 || processed == total) progress(processed, total);
    }
    co_return false;
}

// The whole file, finished (fsynced and closed) unless a stop came; answers whether one did.
// The file is closed on every path.
Task<Outcome<bool>> write_package_file(const std::filesystem::path& path, const PackageHead& head,
                                       const std::vector<ExportChunk>& chunks,
                                       std::shared_ptr<const ReadContext> context,
                                       const PackageProgress& progress,
                                       state::OperationControl& control,
                                       ExportPackageResult& result) {
    auto writer = PackageWriter::create(path);
    if (!writer) co_return std::unexpected(std::move(writer.error()));
    // Marked only after the file was created, and before any content, so the mark is there for as
    // long as the file is incomplete; put_in_place takes it off.
    engine::mark_export_temporary(path);
    if (auto written = write_head(*writer, head); !written)
        co_return std::unexpected(std::move(written.error()));
    auto stopped = co_await write_chunks(*writer, chunks, std::move(context), progress, control,
                                         result);
    // After an error or a stop the file is incomplete, so finish is skipped and the caller must
    // not move it into place.
    if (!stopped || *stopped) co_return stopped;
    if (auto finished = writer->finish(); !finished)
        co_return std::unexpected(std::move(finished.error()));
    co_return false;
}

// Called only for a finished file, whose contents are therefore on disk before the new name
// appears.
Outcome<void> put_in_place(const std::filesystem::path& temporary,
                           const std::filesystem::path& destination) {
    std::error_code error;
    // A file already at the destination is replaced here, so until this point an earlier package
    // stays as it was.
    std::filesystem::rename(temporary, destination, error);
    if (error) return std::unexpected(system_error(error));
    engine::unmark_exported_file(destination);
    // The rename is a change to the folder; without syncing the folder, a power loss could undo it
    // although the file's own contents were synced.
    if (const std::error_code synced = storage::sync_folder(destination.parent_path()))
        return std::unexpected(system_error(synced));
    return {};
}

// The disk as opened for the export, with what the package carries besides its state.
struct ExportSource {
    state::DiskEntry entry;
    state::OpenDisk disk;
    // Empty when the disk has no key object of the expected size; write_head then leaves its
    // record out.
    std::optional<Bytes> key_object;
    std::optional<std::uint64_t> declared_size;
};

// Moves the opened disk into its heap place and passes an error on unchanged.
Outcome<std::unique_ptr<state::OpenDisk>> on_heap(Outcome<state::OpenDisk>&& disk) {
    if (!disk) return std::unexpected(std::move(disk.error()));
    return std::make_unique<state::OpenDisk>(std::move(*disk));
}

// An open disk is large; held on the heap it keeps the callers' frames small.
Task<Outcome<std::unique_ptr<state::OpenDisk>>> open_on_heap(const engine::Space& space,
                                                             const state::DiskEntry& entry) {
    co_return on_heap(co_await engine::load_disk_and_realign(space, entry));
}

// Looks up the entry first, because the key object, the declared size and the opening all depend
// on it. The result owns everything, so the caller has one object to keep alive for the whole
// export.
Task<Outcome<std::unique_ptr<ExportSource>>> open_export_source(const engine::Space& space,
                                                                const std::string& name) {
    auto entry = co_await find_active_entry(space, name);
    if (!entry) co_return std::unexpected(std::move(entry.error()));
    auto key_object = co_await read_key_object(space, *entry);
    if (!key_object) co_return std::unexpected(std::move(key_object.error()));
    // A failure to read the declared size does not end the export: below it becomes an empty
    // value, and the manifest carries no size.
    const auto declared = co_await state::disk_declared_size(space.records(), entry->id);
    auto disk = co_await open_on_heap(space, *entry);
    if (!disk) co_return std::unexpected(std::move(disk.error()));
    co_return std::make_unique<ExportSource>(ExportSource{
        std::move(*entry), std::move(**disk), std::move(*key_object),
        declared ? *declared : std::nullopt});
}

struct PreparedPackage {
    Bytes sealed_state;
    Bytes sealed_manifest;
    std::vector<ExportChunk> chunks;
};

// Lists the chunks once, for both the manifest and the write loop, so the announced count and the
// chunks gone through are the same list. The manifest needs that list, so it is filled in after
// the rest.
PreparedPackage prepare(const ExportSource& source, std::uint64_t exported_at) {
    PreparedPackage package{state::seal_disk_state(source.disk), {}, export_chunks(source.disk)};
    const state::Manifesto manifest = build_manifest(source.entry, source.disk,
                                                     source.declared_size, package.chunks,
                                                     exported_at);
    package.sealed_manifest =
        seal_export_record(derive_manifest_key(*source.disk.root_key, source.entry.id),
                           encode_manifest(manifest));
    return package;
}

}  // namespace

Task<Outcome<ExportPackageResult>> write_export_package(
    const engine::Space& space, std::string name, std::filesystem::path destination,
    PackageProgress progress, std::uint64_t exported_at,
    std::shared_ptr<state::OperationControl> control) {
    auto source = co_await open_export_source(space, name);
    if (!source) co_return std::unexpected(std::move(source.error()));
    // Held on the heap until the export ends, since the head's spans and the chunk loop refer to
    // it throughout.
    const auto package = std::make_unique<const PreparedPackage>(prepare(**source, exported_at));
    progress(0, package->chunks.size());

    std::error_code error;
    // A bare file name has no folder to create; `error` then stays clear and the test below
    // passes.
    if (destination.has_parent_path())
        std::filesystem::create_directories(destination.parent_path(), error);
    if (error) co_return std::unexpected(system_error(error));
    const std::filesystem::path temporary = temporary_path(destination);
    // A package's own start: its magic, format version and tag.
    const PackageHeaderBytes own = package_header_bytes((*source)->entry.id);
    // A file left under the temporary name is dealt with before a new one is created; the first
    // bytes of a package's header tell the call what such a file must start with.
    if (auto cleared = clear_export_temporary(temporary, std::span(own).first(10)); !cleared)
        co_return std::unexpected(package_error(std::move(cleared.error())));
    // The path is noted before the file exists, so a run that breaks off later has already left a
    // note of its temporary file.
    const auto noted = engine::note_export_temporaries({temporary});
    if (!noted) co_return std::unexpected(system_error(noted.error()));
    const PackageHead head{(*source)->entry.id, (*source)->key_object, package->sealed_manifest,
                           package->sealed_state};
    ExportPackageResult result;
    auto stopped = co_await write_package_file(temporary, head, package->chunks,
                                               read_context((*source)->disk), progress, *control,
                                               result);
    if (!stopped) co_return std::unexpected(std::move(stopped.error()));
    if (*stopped) {
        // Only the temporary file is removed, and whether that succeeds is not looked at; the
        // destination has not been touched, so an earlier package there remains.
        std::filesystem::remove(temporary, error);
        co_return std::unexpected(
            package_error("esportazione interrotta: il pacchetto non è stato scritto"));
    }
    if (auto placed = put_in_place(temporary, destination); !placed)
        co_return std::unexpected(std::move(placed.error()));
    // A path may hold bytes that are not valid UTF-8; they are replaced only in the reported text,
    // not in the file's name.
    result.percorso = state::replace_invalid_utf8(destination.string());
    co_return result;
}

}  // namespace velmora::transfer
