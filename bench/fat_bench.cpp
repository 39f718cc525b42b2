// Cost of the file table of a disk with 100,000 files in 1,000 folders: path lookups (matched
// exactly, and by lower-case forms as a mounted drive matches them) in operations per second,
// and the tree digest of the whole table. Each figure is the best of three runs. Then the
// filling of one folder with 20,000 new files, as a copy into the drive does it, in files per
// second. Prints figures; never fails.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>
#include <velmora/state/canonical_encoding.hpp>
#include <velmora/state/file_table.hpp>
#include <velmora/state/reference_sets.hpp>

namespace {

namespace state = velmora::state;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 1'000;
constexpr int kFilesPerFolder = 100;
constexpr int kLookups = 200'000;
constexpr int kRounds = 3;
constexpr int kFilesInOneFolder = 20'000;

std::string folder_name(int folder) {
    return "Cartella " + std::to_string(folder);
}
std::string file_name(int file) {
    return "Documento " + std::to_string(file) + ".txt";
}

// One chunk per file, each with its own id, so no two files share a node.
state::FileNode file_content(int folder, int file) {
    velmora::storage::ChunkRef chunk;
    const std::uint32_t serial = static_cast<std::uint32_t>(folder * kFilesPerFolder + file);
    for (std::size_t i = 0; i < 4; ++i) {
        chunk.id.bytes[i] = static_cast<std::uint8_t>(serial >> (8 * i));
    }
    chunk.plain_len = chunk.ct_len = 4096;
    return state::FileNode{.chunks = {chunk}, .size = 4096, .completo = true};
}

state::FileTable build_table() {
    state::FileTable table = state::new_file_table();
    for (int folder = 0; folder < kFolders; ++folder) {
        static_cast<void>(table.fat_create_at_path(folder_name(folder)));
        for (int file = 0; file < kFilesPerFolder; ++file) {
            static_cast<void>(table.fat_update_node(folder_name(folder) + "/" + file_name(file),
                                                    file_content(folder, file)));
        }
    }
    // Drop the folder listings each insertion left behind, as a collection would.
    static_cast<void>(state::gc_unreferenced(table, {}, {}, {}));
    return table;
}

std::string upper_cased(std::string text) {
    std::ranges::transform(text, text.begin(), [](char c) {
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    });
    return text;
}

std::vector<std::string> random_paths(bool upper) {
    std::mt19937 generator(7);
    std::uniform_int_distribution<int> folder(0, kFolders - 1);
    std::uniform_int_distribution<int> file(0, kFilesPerFolder - 1);
    std::vector<std::string> paths;
    paths.reserve(kLookups);
    for (int i = 0; i < kLookups; ++i) {
        std::string path = folder_name(folder(generator)) + "/" + file_name(file(generator));
        paths.push_back(upper ? upper_cased(std::move(path)) : std::move(path));
    }
    return paths;
}

template <class Operation>
double best_seconds(Operation&& operation) {
    double best = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        operation();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void report_lookups(const char* label, const state::FileTable& table,
                    const std::vector<std::string>& paths) {
    std::uint64_t found = 0;
    const double seconds = best_seconds([&] {
        found = 0;
        for (const std::string& path : paths) {
            found += table.fat_resolve_path(path).has_value() ? 1 : 0;
        }
    });
    std::printf("  %-36s %12.0f lookups/s  (%llu of %zu found)\n", label,
                static_cast<double>(paths.size()) / seconds, static_cast<unsigned long long>(found),
                paths.size());
}

void report_one_folder_filled() {
    state::FileTable table = state::new_file_table();
    static_cast<void>(table.fat_create_at_path("Copia"));
    const auto start = Clock::now();
    for (int file = 0; file < kFilesInOneFolder; ++file) {
        static_cast<void>(
            table.fat_update_node("Copia/" + file_name(file), file_content(kFolders, file)));
    }
    const Clock::duration filled = Clock::now() - start;
    std::printf("  %-36s %12.0f files/s  (%zu pending nodes)\n", "one folder filled",
                kFilesInOneFolder / std::chrono::duration<double>(filled).count(),
                table.pending_nodes().size());
}

}  // namespace

int main() {
    std::printf("file table: %d files in %d folders\n", kFolders * kFilesPerFolder, kFolders);
    const auto build_start = Clock::now();
    state::FileTable table = build_table();
    std::printf("  %-36s %12.2f s  (%zu nodes, %zu inodes)\n", "build through fat_update_node",
                std::chrono::duration<double>(Clock::now() - build_start).count(),
                table.nodes().size(), table.inodes().size());

    const std::vector<std::string> exact_paths = random_paths(false);
    const std::vector<std::string> upper_paths = random_paths(true);
    report_lookups("path lookup, exact", table, exact_paths);
    table.set_case_insensitive(true);
    report_lookups("path lookup, case-insensitive", table, exact_paths);
    report_lookups("path lookup, case-insensitive upper", table, upper_paths);
    table.set_case_insensitive(false);

    velmora::Hash digest;
    const double digest_seconds = best_seconds([&] { digest = state::map_digest(table).digest; });
    std::printf("  %-36s %12.2f ms  (%.1f M bindings/s, first byte %02x)\n", "tree digest",
                digest_seconds * 1e3,
                static_cast<double>(table.inodes().size()) / digest_seconds / 1e6, digest.bytes[0]);
    report_one_folder_filled();
    return 0;
}
