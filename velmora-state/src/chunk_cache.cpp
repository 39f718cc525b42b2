#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/state/utf8_text.hpp>
#include <velmora/storage/file_io.hpp>

namespace velmora::state {

namespace {

namespace fs = std::filesystem;

// Makes every writer's temporary name its own, across threads and caches.
std::atomic<std::uint64_t> temporary_counter{0};

// Held while a marker is created and while eviction or clearing takes its last look at an
// entry's markers and removes it: no entry whose marker exists is ever removed.
std::mutex marker_guard;

struct EntryOnDisk {
    CacheEntry entry;
    std::uint64_t size = 0;
    timespec modified{};
};

fs::path pin_marker(const ChunkCache& cache, std::string_view name) {
    return cache.dir / "pins" / name;
}

fs::path staging_marker(const ChunkCache& cache, std::string_view name) {
    return cache.dir / "staging" / name;
}

bool is_marked(const ChunkCache& cache, std::string_view name) {
    return storage::file_exists(pin_marker(cache, name)) ||
           storage::file_exists(staging_marker(cache, name));
}

std::error_code create_marker(const fs::path& marker) {
    const std::lock_guard lock(marker_guard);
    return storage::write_file(marker, {});
}

// Removes the entry unless a marker appeared since it was chosen; answers whether it is gone.
bool remove_unmarked(const ChunkCache& cache, const CacheEntry& entry) {
    const std::lock_guard lock(marker_guard);
    if (is_marked(cache, entry.name)) return false;
    return ::unlink(entry.path.c_str()) == 0;
}

std::optional<EntryOnDisk> entry_info(const CacheEntry& entry) {
    struct stat info {};
    if (::stat(entry.path.c_str(), &info) != 0) return std::nullopt;
    return EntryOnDisk{entry, static_cast<std::uint64_t>(info.st_size), info.st_mtim};
}

bool older(const EntryOnDisk& a, const EntryOnDisk& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec < b.modified.tv_sec;
    return a.modified.tv_nsec < b.modified.tv_nsec;
}

// Over its budget, a cache is evicted down to seven eighths of it, so that the puts that follow
// do not each list the folder again.
std::uint64_t eviction_target(const ChunkCache& cache) {
    return cache.budget - cache.budget / 8;
}

std::vector<fs::directory_entry> list_folder(const fs::path& dir) {
    std::vector<fs::directory_entry> listed;
    std::error_code error;
    for (fs::directory_iterator it(dir, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        listed.push_back(*it);
    }
    return listed;
}

// What a listing found: the entries' bytes after eviction, and how many entries it looked at.
struct Listed {
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
};

// A put killed before its rename leaves its temporary file, ".{entry}.tmp…", which no listing
// counts. One older than any put could take is removed by the next listing.
constexpr auto kStaleTemporaryAge = std::chrono::hours(1);

bool is_stale_temporary(const fs::directory_entry& listed, fs::file_time_type now) {
    const std::string name = listed.path().filename().native();
    if (!name.starts_with('.') || name.find(".tmp") == std::string::npos) return false;
    std::error_code error;
    if (!listed.is_regular_file(error)) return false;
    const fs::file_time_type written = listed.last_write_time(error);
    return !error && now - written > kStaleTemporaryAge;
}

std::optional<CacheEntry> as_entry(const fs::directory_entry& listed) {
    std::string name = listed.path().filename().native();
    std::error_code error;
    if (name.starts_with('.') || !listed.is_regular_file(error)) return std::nullopt;
    return CacheEntry{std::move(name), listed.path()};
}

// The folder's entries; its stale temporaries are removed on the way.
std::vector<CacheEntry> scan_and_sweep(const ChunkCache& cache) {
    const fs::file_time_type now = fs::file_time_type::clock::now();
    std::vector<CacheEntry> entries;
    for (const fs::directory_entry& listed : list_folder(cache.dir)) {
        if (auto entry = as_entry(listed)) {
            entries.push_back(std::move(*entry));
        } else if (is_stale_temporary(listed, now)) {
            storage::unlink_file(listed.path());
        }
    }
    return entries;
}

// Lists the folder and, when its entries pass the budget, evicts the least recently used
// unmarked ones down to the eviction target.
Listed evict(const ChunkCache& cache) {
    Listed listed;
    std::vector<EntryOnDisk> candidates;
    for (const CacheEntry& entry : scan_and_sweep(cache)) {
        auto info = entry_info(entry);
        if (!info) continue;
        listed.bytes += info->size;
        ++listed.entries;
        if (!is_marked(cache, entry.name)) candidates.push_back(std::move(*info));
    }
    if (listed.bytes <= cache.budget) return listed;
    std::stable_sort(candidates.begin(), candidates.end(), older);
    for (const EntryOnDisk& candidate : candidates) {
        if (listed.bytes <= eviction_target(cache)) break;
        if (remove_unmarked(cache, candidate.entry))
            listed.bytes -= std::min(listed.bytes, candidate.size);
    }
    return listed;
}

// This process's count of each cache folder's bytes, by folder, so that a put lists the folder
// only when the count passes the budget, or once as many puts as the last listing found
// entries (at least kLeastPutsBetweenListings) have gone by: listing a cache of thousands of
// entries at every put made each put cost milliseconds, and this way a listing's cost is spread
// over as many puts as it looks at entries. Where marked entries kept the cache above its
// budget, the next listing waits for an eighth of the budget more. Removals and replaced
// entries leave the count high, which only brings the next listing sooner; entries another
// process adds are counted at the next listing.
constexpr std::uint64_t kLeastPutsBetweenListings = 64;

struct CountedBytes {
    std::uint64_t bytes = 0;
    std::uint64_t listing_above = 0;  // the count past which a put lists the folder
    std::uint64_t puts_left = 0;      // before the next listing
};

std::mutex counts_guard;
std::unordered_map<std::string, CountedBytes> counted_folders;

// Counts a put of `added` bytes; answers whether the folder is to be listed and evicted now.
bool listing_due(const ChunkCache& cache, std::uint64_t added) {
    const std::lock_guard lock(counts_guard);
    const auto counted = counted_folders.find(cache.dir.native());
    if (counted == counted_folders.end()) return true;
    CountedBytes& count = counted->second;
    count.bytes += added;
    if (count.puts_left > 0) --count.puts_left;
    return count.puts_left == 0 || count.bytes > count.listing_above;
}

void record_listing(const ChunkCache& cache, const Listed& listed) {
    const std::lock_guard lock(counts_guard);
    counted_folders.insert_or_assign(
        cache.dir.native(),
        CountedBytes{.bytes = listed.bytes,
                     .listing_above = std::max(cache.budget, listed.bytes + cache.budget / 8),
                     .puts_left = std::max(listed.entries, kLeastPutsBetweenListings)});
}

// Pinned entries may have raised the point past which a put lists above the budget; once a pin
// goes, the next put lists, so that the entries let go of are evicted.
void forget_count(const ChunkCache& cache) {
    const std::lock_guard lock(counts_guard);
    counted_folders.erase(cache.dir.native());
}

// A staging marker stands for the only copy of a chunk: its name is flushed with its folder, so
// a power cut cannot leave the entry unmarked, for eviction to take.
std::error_code create_staging_marker(const ChunkCache& cache, std::string_view name) {
    const fs::path marker = staging_marker(cache, name);
    if (const std::error_code error = create_marker(marker)) return error;
    return storage::sync_folder(marker.parent_path());
}

// Stores the entry and evicts when a listing is due, or when the store failed. A flushed entry
// is written durably, its name with its content: it is the only copy of a staged chunk.
std::expected<void, std::error_code> store_and_evict(const ChunkCache& cache,
                                                     const std::string& name,
                                                     std::span<const std::uint8_t> bytes,
                                                     storage::Flush flush) {
    const fs::path entry = cache.dir / name;
    const std::error_code error =
        flush == storage::Flush::Yes
            ? storage::write_file_durably(entry, bytes)
            : storage::replace_file(
                  entry, cache.dir / fmt::format(".{}.tmp{}", name, temporary_counter.fetch_add(1)),
                  bytes);
    if (error) {
        // A put may fail for want of the room the cache's own entries take: those past the
        // budget go now, whatever the count says.
        record_listing(cache, evict(cache));
        return std::unexpected(error);
    }
    if (listing_due(cache, bytes.size())) record_listing(cache, evict(cache));
    return {};
}

std::string name_of(const Hash& id) {
    return to_hex(id.bytes);
}

}  // namespace

std::expected<ChunkCache, std::error_code> open_chunk_cache(fs::path dir, std::uint64_t budget) {
    std::error_code error = storage::create_folders_durably(dir / "pins");
    if (!error) error = storage::create_folders_durably(dir / "staging");
    if (error) return std::unexpected(error);
    return ChunkCache{std::move(dir), budget};
}

std::expected<void, std::error_code> cache_put(const ChunkCache& cache, const Hash& id,
                                               std::span<const std::uint8_t> bytes) {
    return store_and_evict(cache, name_of(id), bytes, storage::Flush::No);
}

std::expected<void, std::error_code> cache_put_staged(const ChunkCache& cache, const Hash& id,
                                                      std::span<const std::uint8_t> bytes) {
    const std::string name = name_of(id);
    if (const std::error_code error = create_staging_marker(cache, name)) {
        return std::unexpected(error);
    }
    // The cache holds the only copy until the chunk is placed: flushed before it appears.
    return store_and_evict(cache, name, bytes, storage::Flush::Yes);
}

std::optional<std::vector<std::uint8_t>> cache_read_and_touch(const ChunkCache& cache,
                                                              const Hash& id) {
    const fs::path path = cache.dir / name_of(id);
    auto bytes = storage::read_file(path);
    if (!bytes) return std::nullopt;
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return std::move(*bytes);
}

bool cache_contains(const ChunkCache& cache, const Hash& id) {
    return storage::file_exists(cache.dir / name_of(id));
}

void cache_remove(const ChunkCache& cache, const Hash& id) {
    storage::unlink_file(cache.dir / name_of(id));
}

void mark_pinned(const ChunkCache& cache, const Hash& id) {
    (void)create_marker(pin_marker(cache, name_of(id)));
}

bool pin_if_held(const ChunkCache& cache, const Hash& id) {
    mark_pinned(cache, id);
    if (cache_contains(cache, id)) return true;
    // The marker just made kept nothing: the count stands.
    storage::unlink_file(pin_marker(cache, name_of(id)));
    return false;
}

void unmark_pinned(const ChunkCache& cache, const Hash& id) {
    storage::unlink_file(pin_marker(cache, name_of(id)));
    forget_count(cache);
}

bool is_pinned(const ChunkCache& cache, const Hash& id) {
    return storage::file_exists(pin_marker(cache, name_of(id)));
}

void mark_staged(const ChunkCache& cache, const Hash& id) {
    (void)create_staging_marker(cache, name_of(id));
}

void unmark_staged(const ChunkCache& cache, const Hash& id) {
    storage::unlink_file(staging_marker(cache, name_of(id)));
}

std::vector<std::string> list_staged(const ChunkCache& cache) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : list_folder(cache.dir / "staging")) {
        names.push_back(replace_invalid_utf8(entry.path().filename().native()));
    }
    return names;
}

void drop_staged_copy(const ChunkCache& cache, const Hash& id) {
    const std::string name = name_of(id);
    storage::unlink_file(cache.dir / name);
    storage::unlink_file(staging_marker(cache, name));
}

void cache_clear(const ChunkCache& cache) {
    for (const CacheEntry& entry : cache_scan(cache)) remove_unmarked(cache, entry);
}

std::vector<CacheEntry> cache_scan(const ChunkCache& cache) {
    std::vector<CacheEntry> entries;
    for (const fs::directory_entry& listed : list_folder(cache.dir)) {
        if (auto entry = as_entry(listed)) entries.push_back(std::move(*entry));
    }
    return entries;
}

CacheStats cache_stats_scan(const ChunkCache& cache) {
    CacheStats stats{.cap = cache.budget};
    for (const CacheEntry& entry : cache_scan(cache)) {
        const auto info = entry_info(entry);
        if (!info) continue;
        ++stats.entries;
        stats.bytes += info->size;
        if (storage::file_exists(pin_marker(cache, entry.name))) stats.pinned_bytes += info->size;
        if (storage::file_exists(staging_marker(cache, entry.name)))
            stats.staging_bytes += info->size;
    }
    return stats;
}

}  // namespace velmora::state
