#pragma once
// write_export_package: one disk of a space written out as a package file (package_format.hpp):
// the header, the disk's key object when it has one, the sealed manifest, the sealed state and
// one Chunk record for every chunk of the placement map, followed by the chunks the local cache
// holds that are not placed yet. At most 16 chunks are read at once, from the chunk cache when
// the cached copy opens, otherwise from their fragments, and written in list order.
//
// The package is written as the destination with its extension replaced by "velmora-parte",
// beside it (missing folders are created), then fsynced, renamed over the destination and its
// folder fsynced, so the destination holds an older file or the whole package, never a part.
// A file already at the temporary name is replaced only when an export of ours left it, and
// refuses the export otherwise (export_temporary.hpp). The temporary is noted in the record of
// the exports under way before it is created, and carries their mark until it is in place
// (export_leftovers.hpp), so that one a killed run left goes at the next start; a note that
// cannot be written fails the export with the system's text before anything is written.
// A chunk that cannot be read is named in `mancanti` and the export goes on.
//
// Progress counts chunks: (0, total) first, then every 8 chunks and at the last one. The
// control is looked at before each chunk is written: a pause holds the export (no record is
// written, no read started), a stop removes the temporary file and fails with "esportazione
// interrotta: il pacchetto non è stato scritto". A package without chunks never looks at it.
//
// Failures: the catalog's; DiskNotFound for no active disk of that name; the errors of opening
// the disk; Storage when the key object exists but cannot be read; the system's text for the
// file, its folder and the rename (the temporary file then stays, closed). One task; the space
// must outlive it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <velmora/engine/space.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/operation_control.hpp>
#include <velmora/types/task.hpp>

namespace velmora::transfer {

// Fields in the order the interface shows them.
struct ExportPackageResult {
    std::uint64_t chunk = 0;            // chunk records written
    std::uint64_t byte = 0;             // their sealed bytes, without the 64-byte prefix
    std::vector<std::string> mancanti;  // unreadable chunk ids, 64 hex digits, in list order
    std::string percorso;               // the destination as valid text
    std::uint64_t da_cache = 0;         // written chunks that came from the chunk cache

    bool operator==(const ExportPackageResult&) const = default;
};

// Called with (done, total) from the job's own task.
using PackageProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

inline constexpr std::size_t kExportReadsInFlight = 16;
inline constexpr std::uint64_t kExportProgressEvery = 8;

[[nodiscard]] Task<std::expected<ExportPackageResult, state::CoreError>> write_export_package(
    const engine::Space& space, std::string name, std::filesystem::path destination,
    PackageProgress progress, std::uint64_t exported_at,
    std::shared_ptr<state::OperationControl> control);

}  // namespace velmora::transfer
