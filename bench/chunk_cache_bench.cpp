// Cost of a put into a disk's chunk cache as the cache fills, with 4 KiB entries in a folder
// under the system's temporary folder: microseconds per put while the cache grows from 0 to
// 1,000, 2,000 and 4,000 entries under a budget it never reaches, then per put once it is full
// and every put must make room. Prints figures; never fails.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace {

namespace state = velmora::state;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kEntryBytes = 4096;
constexpr std::uint32_t kFullEntries = 4'000;

velmora::Hash entry_id(std::uint32_t number) {
    velmora::Hash id{};
    std::memcpy(id.bytes.data(), &number, sizeof(number));
    return id;
}

// Microseconds per put of entries first to last - 1.
double put_range(const state::ChunkCache& cache, std::uint32_t first, std::uint32_t last) {
    const std::vector<std::uint8_t> bytes(kEntryBytes, 7);
    const auto start = Clock::now();
    for (std::uint32_t number = first; number < last; ++number) {
        if (!state::cache_put(cache, entry_id(number), bytes)) {
            std::printf("bench-chunk-cache: a put failed\n");
            return 0;
        }
    }
    const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
    return spent.count() / (last - first);
}

}  // namespace

int main() {
    velmora::storage::testing::TempFolder folder;
    const auto growing = state::open_chunk_cache(folder.path() / "growing", std::uint64_t{1} << 40);
    const auto full =
        state::open_chunk_cache(folder.path() / "full", std::uint64_t{kFullEntries} * kEntryBytes);
    if (!growing || !full) {
        std::printf("bench-chunk-cache: the cache folders could not be made\n");
        return 0;
    }
    std::printf("chunk cache, puts of %zu-byte entries, microseconds per put\n", kEntryBytes);
    std::uint32_t entries = 0;
    for (const std::uint32_t until : {1'000U, 2'000U, kFullEntries}) {
        std::printf("  growing to %5u entries  %10.1f\n", until,
                    put_range(*growing, entries, until));
        entries = until;
    }
    (void)put_range(*full, 0, kFullEntries);
    std::printf("  full at %5u entries     %10.1f\n", kFullEntries,
                put_range(*full, kFullEntries, 2 * kFullEntries));
    return 0;
}
