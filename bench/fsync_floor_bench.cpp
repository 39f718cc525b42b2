// What the stored format makes one fsync of a small new file cost at the least: each operation
// the format forces on the fsync, timed by itself through the library's own functions, on the
// disk of the mount bench's fsync step (500 files of 4 KiB in one folder, then 500 more written
// one by one into another folder, each followed by its journal entry), kept below the folder
// given, for 1+0 on the space's own back end and for 4+2 over three local back ends. Per fsync,
// in µs: the chunk sealed; its fragments put and made durable; the delta sealed (the changed
// folder's listing hashed, the delta encoded and sealed); the entry's hash, which the next entry
// links to; the entry written at its new name and flushed with its folder; a whole state of the
// disk sealed and stored (the journal removed after it), amortised over the 64 entries it
// follows; and their sum. Our own work on the mount's path (the drive's calls, the table's
// updates, the hand-offs) is left out. Prints figures; never fails on a time.
//
//   bench-fsync-floor <folder>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/chunk_upload_streams.hpp>
#include <velmora/engine/disk_commit.hpp>
#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/engine/upload_context.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/local_backend.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/types/run_on_this_thread.hpp>

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr int kFiles = 500;
constexpr std::size_t kFileSize = 4096;

// The time each operation took in all, in µs.
struct Floor {
    double chunk_seal = 0;
    double fragments = 0;
    double delta = 0;
    double entry_hash = 0;
    double entry_write = 0;
    double whole = 0;
    int wholes = 0;
};

double micros_since(Clock::time_point began) {
    return std::chrono::duration<double, std::micro>(Clock::now() - began).count();
}

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "bench-fsync-floor: %s\n", text.c_str());
    std::exit(1);
}

Bytes random_content() {
    Bytes content(kFileSize);
    crypto::random_bytes(content);
    return content;
}

// The file's one chunk sealed and its fragments put and made durable, then recorded in the
// table (untimed) as the drive's stage records it.
Task<void> write_file_chunk(state::OpenDisk& disk, const engine::UploadContext& target,
                            const std::string& path, Floor& floor) {
    const Bytes content = random_content();
    auto began = Clock::now();
    auto sealed = std::make_shared<const storage::SealedChunk>(
        storage::seal_chunk(disk.root_key->view(), content));
    floor.chunk_seal += micros_since(began);
    began = Clock::now();
    auto placed = co_await engine::upload_new_chunk(
        std::make_shared<const engine::UploadContext>(target),
        engine::NewChunk{sealed->id, {sealed, &sealed->ciphertext}});
    if (!placed) fail("fragments: " + placed.error().message());
    if (auto durable = co_await engine::make_puts_durable(disk.backends); !durable)
        fail("barrier: " + durable.error().message());
    floor.fragments += micros_since(began);
    const storage::ChunkRef ref = storage::make_chunk_ref(
        content.size(), *sealed, disk.root_key->view(), disk.chunk_keys_masked);
    if (!disk.fat.fat_update_node(
            path, state::FileNode{.chunks = {ref}, .size = content.size(), .completo = true}))
        fail("table: " + path);
    state::place_chunk_here(disk, placed->first, std::move(placed->second));
}

// One save as an fsync makes it: a journal entry, or the whole state once 64 are stored.
Task<void> save(state::OpenDisk& disk, Floor& floor) {
    auto began = Clock::now();
    auto sealed = engine::seal_state_and_journal(disk, engine::CommitMode::Save);
    if (!sealed) fail("seal: " + sealed.error().message());
    const auto* delta = std::get_if<state::JournalDeltaWrite>(&*sealed);
    if (delta != nullptr) {
        floor.delta += micros_since(began);
        began = Clock::now();
        static_cast<void>(crypto::content_hash(delta->bytes));
        floor.entry_hash += micros_since(began);
        began = Clock::now();
    }
    const state::StoreResult stored = co_await engine::store_sealed_record(*sealed);
    if (delta != nullptr) {
        floor.entry_write += micros_since(began);
    } else {
        floor.whole += micros_since(began);
        ++floor.wholes;
    }
    if (auto committed = engine::commit_change(disk, *sealed, stored); !committed)
        fail("commit: " + committed.error().message());
}

// The folder "small" of kFiles files, stored as a whole state, then kFiles files into "synced",
// each saved as an fsync saves it.
Task<Floor> fsync_files(state::OpenDisk& disk) {
    const engine::UploadContext target = engine::clone_upload_context(disk);
    Floor ignored;
    if (!engine::disk_make_dir(disk, "/small") || !engine::disk_make_dir(disk, "/synced"))
        fail("folders");
    for (int i = 0; i < kFiles; ++i)
        co_await write_file_chunk(disk, target, "/small/" + std::to_string(i), ignored);
    if (auto saved = co_await engine::save_disk_state(disk); !saved)
        fail("state: " + saved.error().message());
    Floor floor;
    for (int i = 0; i < kFiles; ++i) {
        co_await write_file_chunk(disk, target, "/synced/" + std::to_string(i), floor);
        co_await save(disk, floor);
    }
    co_return floor;
}

// The disk "Disco" of a new local space in `folder`, opened as velmora-mount-disk opens it,
// then fsync_files on it.
Task<Floor> fsync_onto_new_disk(const std::filesystem::path& folder, std::uint8_t data,
                                std::uint8_t parity, unsigned backends) {
    std::filesystem::create_directories(folder);
    auto local = storage::open_local_backend(folder / "space");
    if (!local) fail("local back end: " + local.error());
    auto key = std::make_shared<const crypto::LockedKey>(crypto::random_key());
    auto space = engine::new_space(key, local->store, local->backend);
    engine::set_space_default_redundancy(*space, data, parity);
    auto disk = co_await engine::open_disk(*space, "Disco");
    if (!disk) fail(disk.error().message());
    if (backends > 1) {
        disk->backends.clear();
        for (unsigned n = 1; n <= backends; ++n) {
            auto backend = storage::new_local_backend("local:" + std::to_string(n),
                                                      folder / "backends" / std::to_string(n));
            if (!backend) fail("local back end: " + backend.error().message());
            disk->backends.push_back(std::move(*backend));
        }
    }
    co_return co_await fsync_files(*disk);
}

void print_row(const std::string& what, double micros) {
    std::printf("    %-56s %8.1f\n", what.c_str(), micros);
}

void print_floor(const char* title, const Floor& floor) {
    const double whole_each = floor.wholes > 0 ? floor.whole / floor.wholes : 0;
    const double chunk_seal = floor.chunk_seal / kFiles;
    const double fragments = floor.fragments / kFiles;
    const double delta = floor.delta / kFiles;
    const double entry_hash = floor.entry_hash / kFiles;
    const double entry_write = floor.entry_write / kFiles;
    const double whole = whole_each / static_cast<double>(engine::kMaxJournalDeltas);
    std::printf("  %s\n", title);
    print_row("chunk sealed", chunk_seal);
    print_row("its fragments put and made durable", fragments);
    print_row("delta sealed, the folder's listing hashed", delta);
    print_row("entry hash", entry_hash);
    print_row("entry written at a new name, flushed with its folder", entry_write);
    print_row("whole state (" + std::to_string(floor.wholes) + ", " +
                  std::to_string(static_cast<int>(whole_each)) + " each) / 64",
              whole);
    print_row("sum", chunk_seal + fragments + delta + entry_hash + entry_write + whole);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) fail("uso: bench-fsync-floor <cartella>");
    const std::filesystem::path folder = argv[1];
    std::printf(
        "the format's floor of one fsync'd small file (mean µs per fsync, %d files of "
        "%zu bytes onto a disk of %d)\n",
        kFiles, kFileSize, kFiles);
    struct Layout {
        const char* title;
        std::uint8_t data, parity;
        unsigned backends;
    };
    for (const Layout& layout :
         {Layout{"local disk, 1+0", 1, 0, 1}, Layout{"4+2 over three back ends", 4, 2, 3}}) {
        print_floor(layout.title,
                    run_on_this_thread(fsync_onto_new_disk(folder / layout.title, layout.data,
                                                           layout.parity, layout.backends)));
    }
    return 0;
}
