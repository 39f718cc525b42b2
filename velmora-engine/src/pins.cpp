/*
 * Keeps the files under a path available offline by pinning their chunks in the chunk cache, and
 * releases them again. set_path_availability collects the files, reduces them to distinct chunks
 * and hands these to pin_path_offline, which runs several pin_chunk tasks at once. Each task works
 * on its own PinUnit, fetches the chunk if the cache lacks it, and then pins it. Unpinning goes
 * file by file and needs no storage access.
 */
#include <optional>
#include <unordered_set>
#include <velmora/engine/pins.hpp>
#include <velmora/state/tree_files.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/types/bounded_stream.hpp>

#include "chunk_keeping.hpp"

namespace velmora::engine {

namespace {

using PinResult = std::expected<void, state::CoreError>;

// "//a/b/" becomes "a/b", and a path made only of slashes becomes empty, which at_or_below takes
// as the whole tree.
std::string_view trimmed_slashes(std::string_view path) {
    const std::size_t first = path.find_first_not_of('/');
    if (first == std::string_view::npos) {
        return {};
    }
    return path.substr(first, path.find_last_not_of('/') - first + 1);
}

// The slash after `top` is required so that "foto" matches "foto/x" but not "foto2/x".
bool at_or_below(std::string_view path, std::string_view top) {
    return top.empty() || path == top ||
           (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/');
}

// A revoked authorisation shows up either as its own error kind or as a mark on a failure to
// gather enough fragments.
bool revokes_authorisation(const storage::StorageError& error) {
    return error.kind == storage::StorageErrorKind::AuthRevoked ||
           (error.kind == storage::StorageErrorKind::FragmentsUnavailable && error.revoked);
}

// What one chunk's pin needs, copied out of the disk so that it may outlive the caller's view.
struct PinUnit {
    std::shared_ptr<const state::ChunkCache> cache;
    state::BackendList backends;
    // Shared with the disk, so a pin that meets a revoked authorisation can raise the flag for the
    // disk too.
    std::shared_ptr<std::atomic<bool>> auth_revoked;
    Hash chunk_id;
    // Empty when the disk records no placement for the chunk, which can then be pinned only if the
    // cache already holds it.
    std::optional<storage::PlacementEntry> placement;
};

Task<PinResult> pin_chunk(PinUnit unit) {
    if (!state::cache_contains(*unit.cache, unit.chunk_id)) {
        if (!unit.placement)
            co_return std::unexpected(state::CoreError(state::CoreError::Kind::ChunkMissing));
        auto sealed = co_await storage::get_chunk_fragments(unit.backends, *unit.placement);
        if (!sealed) {
            if (revokes_authorisation(sealed.error())) unit.auth_revoked->store(true);
            co_return std::unexpected(state::CoreError::from_storage(std::move(sealed.error())));
        }
        if (auto put = state::cache_put(*unit.cache, unit.chunk_id, *sealed); !put)
            co_return std::unexpected(not_kept_in_cache(put.error()));
    }
    // The chunk may have left the cache since it was found or put there, so the pin itself checks
    // again and a chunk no longer held is reported as a failure.
    if (!state::pin_if_held(*unit.cache, unit.chunk_id))
        co_return std::unexpected(
            not_kept_in_cache(std::make_error_code(std::errc::no_such_file_or_directory)));
    co_return PinResult{};
}

PinUnit pin_unit(const state::OpenDisk& disk, const Hash& chunk_id) {
    PinUnit unit{disk.chunk_cache, disk.backends, disk.auth_revoked, chunk_id, std::nullopt};
    if (const auto found = disk.placement.find(chunk_id); found != disk.placement.end()) {
        unit.placement = found->second;
    }
    return unit;
}

// Each chunk of the files once, in order of first appearance.
std::vector<Hash> distinct_chunks(const state::OpenDisk& disk,
                                  const std::vector<std::string>& paths) {
    std::unordered_set<Hash> seen;
    std::vector<Hash> chunks;
    for (const std::string& path : paths) {
        const auto node = disk.fat.resolve_path_node(path);
        // A path that does not resolve adds no chunks, and the others are still pinned.
        if (!node) continue;
        for (const storage::ChunkRef& chunk : (*node)->chunks) {
            if (seen.insert(chunk.id).second) chunks.push_back(chunk.id);
        }
    }
    return chunks;
}

}  // namespace

std::vector<std::string> paths_under(const state::OpenDisk& disk, std::string_view path) {
    const std::string_view top = trimmed_slashes(path);
    std::vector<std::string> paths;
    for (state::TreeFile& file : state::tree_files_by_path(disk.fat)) {
        if (at_or_below(file.path, top)) {
            paths.push_back(std::move(file.path));
        }
    }
    return paths;
}

Task<std::expected<void, state::CoreError>> pin_path_offline(const state::OpenDisk& disk,
                                                             std::vector<Hash> chunk_ids,
                                                             state::ProgressCallback progress,
                                                             const StopFlag& stop) {
    // Without a cache there is nowhere to pin, so the call succeeds at once and progress is not
    // reported.
    if (!disk.chunk_cache) co_return PinResult{};
    const std::uint64_t total = chunk_ids.size();
    progress(0, total);
    std::size_t next = 0;
    std::uint64_t finished = 0;
    std::optional<state::CoreError> first_failure;
    // The first function supplies tasks until it returns nullopt, and the second receives their
    // results as they complete. It returns true even for a failure, so one bad chunk does not keep
    // the rest from being pinned; the first error to arrive is returned at the end.
    co_await stream_as_completed<PinResult>(
        [&]() -> std::optional<Task<PinResult>> {
            // A raised stop flag keeps new pins from starting. It is not an error in itself, so a
            // stopped run can succeed with `finished` below `total`.
            if (next == chunk_ids.size() || stop.load() != 0) return std::nullopt;
            return pin_chunk(pin_unit(disk, chunk_ids[next++]));
        },
        kPinFetchesInFlight,
        [&](PinResult result) {
            if (!result && !first_failure) first_failure = std::move(result.error());
            ++finished;
            if (state::progress_due(finished, total)) progress(finished, total);
            return true;
        });
    if (first_failure) co_return std::unexpected(std::move(*first_failure));
    co_return PinResult{};
}

// The number returned is of files, while progress counts distinct chunks: two files sharing their
// only chunk give 2 here and a progress total of 1.
Task<std::expected<std::uint64_t, state::CoreError>> set_path_availability(
    const state::OpenDisk& disk, std::string path, state::ProgressCallback progress,
    const StopFlag& stop) {
    const std::vector<std::string> paths = paths_under(disk, path);
    const auto pinned =
        co_await pin_path_offline(disk, distinct_chunks(disk, paths), std::move(progress), stop);
    if (!pinned) co_return std::unexpected(pinned.error());
    co_return paths.size();
}

// The path must resolve even when there is no cache, otherwise the tree's error is returned.
std::expected<void, state::CoreError> unpin_path(const state::OpenDisk& disk,
                                                 std::string_view path) {
    const auto node = disk.fat.resolve_path_node(path);
    if (!node) {
        return std::unexpected(state::CoreError::from_fat(node.error()));
    }
    if (disk.chunk_cache) {
        for (const storage::ChunkRef& chunk : (*node)->chunks) {
            state::unmark_pinned(*disk.chunk_cache, chunk.id);
        }
    }
    return {};
}

// Stops at the first failure, and the files before it stay unpinned. A path with no files under it
// gives 0, not an error.
std::expected<std::uint64_t, state::CoreError> unpin_paths(const state::OpenDisk& disk,
                                                           std::string_view path) {
    const std::vector<std::string> paths = paths_under(disk, path);
    for (const std::string& file : paths) {
        if (auto unpinned = unpin_path(disk, file); !unpinned) {
            return std::unexpected(unpinned.error());
        }
    }
    return paths.size();
}

}  // namespace velmora::engine
