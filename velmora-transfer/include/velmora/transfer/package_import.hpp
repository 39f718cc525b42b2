#pragma once
// The import of a package file (package_format.hpp) into a space: the disk comes back with the
// package's id, its key derived again from this space's master key, its sealed state with its
// trash, versions and snapshots, and its name, description, snapshot interval and declared
// size from the manifest. Every chunk is erasure-coded anew for the destination's storages and
// redundancy, and the placement map is rebuilt from those fragments alone. Nothing is mounted.
//
// Checks before anything is written: the header; the id, which no entry of the catalog (disk
// trash included) may hold, "questo disco è già presente in questo spazio"; the typed name,
// trimmed of Unicode white space, which may be neither empty, "il nome del disco non può
// essere vuoto", nor held by any entry, "in questa destinazione c'è già un disco che si chiama
// «{name}»"; then every destination is listed under "disks/{id}/obj/", whatever the package
// holds: a storage already holding fragments of the id refuses with "questo disco è già
// presente su questo supporto".
//
// Records are read once, in order. Chunks are uploaded in batches of at most 64 records or
// 256 MiB of bodies, at most 16 uploads outstanding, counted in list order; each batch starts
// at a check point of the control (a pause holds it, a stop fails with "importazione
// interrotta"), then reports (chunks imported, manifest's chunk count). Then: the key record
// the kept manifest's disk key came from (a later DiskKey record changes nothing), the whole
// state, and one catalog update that repeats the id and name checks on the fresh list and
// picks "{nome} (importato)", "{nome} (importato 3)", ... for a taken manifest name; a manifest
// name that is empty or holds a control character, a direction mark or a path separator is
// taken as "Disco importato", and only its length is logged. Last the declared size, whose
// failure is ignored.
//
// Leftovers: the package id is claimed for the whole import (engine::claim_disk_id; an id
// another import or removal holds refuses with "questo disco è già presente su questo
// supporto"). An earlier import of the id that was cut short, as its note in the space's
// unfinished disks says (state/unfinished_disks.hpp), has what it wrote removed before the
// destinations are checked, so a retry is not refused by it; a destination holding another
// import's marker of the id refuses as one holding its fragments. Then, before the first write,
// this import notes the id with its destinations and a random token, and puts the token as the
// id's marker on each destination before the first fragment; the note and the markers go once
// the catalog lists the disk. An import cut anywhere thus leaves its writes noted, for a retry
// or the next start, which removes them only where the marker holds this import's token.
//
// Clean-up: once a manifest has opened, a failure deletes every fragment key this import
// wrote or tried to write, one by one, and nothing else (never a prefix), so a disk of the same
// id on those storages stays intact. Then the note is forgotten (its record removed when it was
// the only one), so a refused package leaves the space as it was; records already written, or a
// key that could not be deleted, keep the note instead. The catalog is changed only by its last
// step. Errors are
// CoreError values; the import's own texts are package errors. One task; the space must outlive
// it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <velmora/engine/space.hpp>
#include <velmora/engine/space_backends.hpp>
#include <velmora/engine/unfinished_disk_removal.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/disk_entry.hpp>
#include <velmora/state/manifesto.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/operation_control.hpp>
#include <velmora/storage/backend_config.hpp>
#include <velmora/storage/placement_entry.hpp>
#include <velmora/transfer/package_export.hpp>
#include <velmora/types/identifiers.hpp>
#include <velmora/types/task.hpp>

namespace velmora::transfer {

// The name a package's manifest name is imported under when none is typed: itself, or "Disco
// importato" when it is empty or holds a control character, a direction mark
// (state/disk_name_characters.hpp) or a path separator. The preview shows it too.
[[nodiscard]] std::string importable_package_name(std::string nome);

inline constexpr std::size_t kImportBatchRecords = 64;
inline constexpr std::uint64_t kImportBatchBytes = 256ULL << 20;
inline constexpr std::size_t kImportUploadsInFlight = 16;

// Fields in the order the interface shows them.
struct ImportSummary {
    std::string nome;
    std::uint64_t chunk = 0;  // Chunk records imported; a repeated id counts each time
    std::uint64_t byte = 0;   // their sealed bytes (body length - 64 each)

    bool operator==(const ImportSummary&) const = default;
};

// The storages that receive the fragments and the redundancy they are written with.
struct ImportDestination {
    std::vector<storage::BackendConfig> backends;
    std::uint8_t data = 0;
    std::uint8_t parity = 0;
};

// What an import has begun to write, for its clean-up. Keys are noted before their upload
// starts, from whichever upload task runs, hence the lock.
class ImportWrites {
  public:
    using FragmentKey = std::pair<std::shared_ptr<storage::StorageBackend>, std::string>;

    std::optional<DiskId> created_disk;          // set once a manifest has opened
    std::optional<DiskId> noted;                 // set once noted as unfinished
    std::vector<std::uint8_t> token;             // the note's, put on each storage
    bool marked = false;                         // once every storage holds the token
    bool records_written = false;                // once the disk's records begin to be written
    std::unique_ptr<engine::DiskIdClaim> claim;  // the package id's, held to the end

    void note(std::shared_ptr<storage::StorageBackend> backend, std::string_view key);
    [[nodiscard]] std::vector<FragmentKey> fragment_keys() const;

  private:
    mutable std::mutex lock_;
    std::vector<FragmentKey> keys_;  // in the order noted
};

// One Chunk record waiting for its upload: the id and the whole body.
struct PendingChunk {
    Hash id;
    std::vector<std::uint8_t> body;
};

// The working state of one import; lives only for the call.
struct ImportRun {
    const engine::Space& space;
    engine::BackendSet destination;
    DiskId package_id;
    PackageProgress progress;
    std::shared_ptr<state::OperationControl> control;
    ImportWrites& writes;
    std::optional<state::Manifesto> manifest;
    std::optional<state::OpenDisk> disk;
    state::PlacementMap placement;  // of this import's uploads only
    std::vector<PendingChunk> pending;
    std::uint64_t pending_bytes = 0;
    ImportSummary summary;
};

[[nodiscard]] Task<std::expected<ImportSummary, state::CoreError>> import_package_with_backends(
    const engine::Space& space, std::filesystem::path path, std::optional<std::string> name,
    ImportDestination destination, PackageProgress progress,
    std::shared_ptr<state::OperationControl> control);

// The import itself, over resolved destination back ends; fills `writes` for the clean-up.
[[nodiscard]] Task<std::expected<ImportSummary, state::CoreError>> import_export_package(
    const engine::Space& space, std::filesystem::path path, std::optional<std::string> name,
    const ImportDestination& destination, engine::BackendSet backends, PackageProgress progress,
    std::shared_ptr<state::OperationControl> control, ImportWrites& writes);

// Uploads and empties the pending chunks (a check point first); nothing pending returns at once.
[[nodiscard]] Task<std::expected<void, state::CoreError>> read_package_chunks(ImportRun& run);

// One chunk's sealed bytes (the body from byte 64) as fragments on the target, as they are.
[[nodiscard]] Task<std::expected<std::pair<Hash, storage::PlacementEntry>, state::CoreError>>
upload_package_chunk(storage::UploadTarget target, std::string disk_id, PendingChunk chunk,
                     storage::FragmentKeySink before_upload);

// Whether some entry, in whatever state, has exactly that name.
[[nodiscard]] bool find_package_entry(std::span<const state::DiskEntry> catalog,
                                      std::string_view name);

// The open disk, or "pacchetto senza stato".
[[nodiscard]] std::expected<state::OpenDisk*, state::CoreError> package_missing_state(
    std::optional<state::OpenDisk>& disk);

}  // namespace velmora::transfer
