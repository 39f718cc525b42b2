#pragma once
// ChunkCache: one disk's cache of sealed chunks (ciphertexts) on the local file system, so reads
// and publication need not fetch them from the storages. Each entry is a file named by the chunk
// id's 64 lower-case hex characters directly in the folder; files whose names start with "."
// (temporary files) and folders are never entries. An empty file of the same name in "pins"
// keeps a chunk available offline; one in "staging" marks a chunk written locally but not yet
// placed on the storages. Both keep the entry from eviction.
//
// Entries are written under a temporary name unique to the writer and renamed into place, so
// concurrent writers of one entry never disturb each other and readers see a whole entry or
// none. A staged entry and its marker are on the disk, names included, once the put answers:
// the cache holds the chunk's only copy. A put that takes the cache past its budget evicts the
// least recently used unmarked entries (by modification time; a read refreshes it) down to
// seven eighths of the budget; marked entries count but stay, so the total may remain above
// the budget. Puts count the bytes they add, and the folder is listed to evict only when that
// count passes the budget, at a folder's first put in the process, and once as many puts have
// gone by as the last listing found entries (at least 64): entries another process adds are
// counted at the next listing. A put that fails lists too, since the failure may be the disk
// filled by entries past the budget, and so does the first put after a pin is let go of. A
// listing also removes the temporary files older than an hour, which only a writer killed
// before its rename leaves.
//
// Any thread may call any operation. Creating a marker and evicting an entry are serialised
// process-wide, so an entry whose marker exists is never removed by eviction or clearing; a
// staged put creates its marker before the entry appears.
//
// Failures: open_chunk_cache and the puts answer the system's error; the other operations
// swallow I/O errors (reads give none, tests false, listings empty lists).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

struct ChunkCache {
    std::filesystem::path dir;
    std::uint64_t budget = 0;  // bytes
};

struct CacheEntry {
    std::string name;
    std::filesystem::path path;

    bool operator==(const CacheEntry&) const = default;
};

struct CacheStats {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    std::uint64_t pinned_bytes = 0;
    std::uint64_t staging_bytes = 0;  // an entry both pinned and staged counts in both
    std::uint64_t cap = 0;            // the budget

    bool operator==(const CacheStats&) const = default;
};

// Creates the folder with "pins" and "staging" (and missing parents).
[[nodiscard]] std::expected<ChunkCache, std::error_code> open_chunk_cache(std::filesystem::path dir,
                                                                          std::uint64_t budget);

// Stores the ciphertext under the chunk id, replacing an older copy, then evicts. The error is
// that of storing; the entry is then as it was before.
[[nodiscard]] std::expected<void, std::error_code> cache_put(const ChunkCache& cache,
                                                             const Hash& id,
                                                             std::span<const std::uint8_t> bytes);

// Stores a chunk that has no other copy yet: its staging marker is created first and the bytes
// are flushed before they appear, then evicts. When the marker cannot be created nothing is
// stored; when the bytes cannot be stored the marker stays (it protects nothing without them).
[[nodiscard]] std::expected<void, std::error_code> cache_put_staged(
    const ChunkCache& cache, const Hash& id, std::span<const std::uint8_t> bytes);

// The cached bytes, or none; a hit makes the entry the most recently used.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> cache_read_and_touch(const ChunkCache& cache,
                                                                            const Hash& id);
[[nodiscard]] bool cache_contains(const ChunkCache& cache, const Hash& id);

// Removes the cached copy, whatever its markers; the markers stay.
void cache_remove(const ChunkCache& cache, const Hash& id);

void mark_pinned(const ChunkCache& cache, const Hash& id);
// Pins the chunk when the cache holds it, answering whether it does; the mark is set before the
// entry is looked for, so an eviction cannot come between them. A chunk not held is left unpinned.
[[nodiscard]] bool pin_if_held(const ChunkCache& cache, const Hash& id);
void unmark_pinned(const ChunkCache& cache, const Hash& id);
[[nodiscard]] bool is_pinned(const ChunkCache& cache, const Hash& id);

void mark_staged(const ChunkCache& cache, const Hash& id);
void unmark_staged(const ChunkCache& cache, const Hash& id);
// The names in "staging" (invalid UTF-8 replaced), in listing order.
[[nodiscard]] std::vector<std::string> list_staged(const ChunkCache& cache);

// Removes the cached copy and then its staging marker.
void drop_staged_copy(const ChunkCache& cache, const Hash& id);

// Removes every entry that is neither pinned nor staged.
void cache_clear(const ChunkCache& cache);

[[nodiscard]] std::vector<CacheEntry> cache_scan(const ChunkCache& cache);
[[nodiscard]] CacheStats cache_stats_scan(const ChunkCache& cache);

}  // namespace velmora::state
