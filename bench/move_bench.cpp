// Disk move: a disk of 1,000 and of 10,000 chunks of 16 KiB (1 data fragment each) on an
// in-memory back end is moved to another one. Prints the bytes the batch commits write to the
// record store (per batch and in total) with the journal deltas used, next to what a full state
// per batch would write, and the copy and verification throughput, with back ends answering at
// once and with 20 ms added to every get and put. Never fails on a time.

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/disk_creation.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/pending_uploads.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/transfer/disk_move.hpp>

namespace {

namespace state = velmora::state;
namespace engine = velmora::engine;
namespace storage = velmora::storage;
namespace transfer = velmora::transfer;
using Clock = std::chrono::steady_clock;
using storage::testing::run_task;

// The content bytes of one file: each file holds one chunk of this size, so 1,000 chunks carry
// 16,384,000 bytes before sealing.
constexpr std::size_t kChunkSize = 16 * 1024;
// Files in folders of 100, as a disk keeps them, so no folder node grows with the disk.
constexpr std::size_t kFilesPerFolder = 100;

// A record store that adds up the bytes written to it.
class CountedStore final : public storage::BlobStore {
  public:
    velmora::Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override {
        return inner_.get(key);
    }
    velmora::Task<storage::Result<void>> put(std::string_view key,
                                             std::span<const std::uint8_t> bytes) override {
        // Counted before the inner store is asked, so a put that fails still adds its bytes.
        // Removals subtract nothing: the figure is bytes written, not bytes held.
        written += bytes.size();
        return inner_.put(key, bytes);
    }
    velmora::Task<storage::Result<void>> put_checkpoint(
        std::string_view key, std::span<const std::uint8_t> bytes) override {
        // Checkpoints go into the same total as plain puts, so whatever way a commit takes to the
        // store shows in the figures.
        written += bytes.size();
        return inner_.put_checkpoint(key, bytes);
    }
    velmora::Task<storage::Result<void>> remove(std::string_view key) override {
        return inner_.remove(key);
    }
    velmora::Task<storage::Result<void>> remove_prefix(std::string_view prefix) override {
        return inner_.remove_prefix(prefix);
    }
    // Grows for the life of the store and is not reset; readers take the difference of two
    // readings around the step they measure.
    std::uint64_t written = 0;

  private:
    storage::MemoryStore inner_;
};

// The bucket name is what tells the two back ends apart here: the factory in disk_of picks by it.
storage::BackendConfig bucket(std::string name) {
    return storage::config::S3{
        .endpoint = "", .region = "", .bucket = std::move(name), .access = "", .secret = ""};
}

// What one run works on. The space's back-end factory keeps a plain pointer to this object, so it
// must stay at one address and outlive every use of the space; that is why it is handed around in
// a unique_ptr. `space` is declared last and so is released first.
struct Setup {
    std::shared_ptr<CountedStore> store = std::make_shared<CountedStore>();
    std::shared_ptr<storage::FaultyBackend> source =
        std::make_shared<storage::FaultyBackend>(std::make_shared<storage::MemoryBackend>("s3:a"));
    std::shared_ptr<storage::FaultyBackend> destination =
        std::make_shared<storage::FaultyBackend>(std::make_shared<storage::MemoryBackend>("s3:c"));
    std::shared_ptr<engine::Space> space;
};

// Builds the disk "Disco" with one file per chunk, all on the source back end, and saves it once
// at the end. The handle is dropped on return; later steps find the disk again by name through the
// space. Answers null when the disk cannot be created, a chunk cannot be placed or the state
// cannot be saved.
std::unique_ptr<Setup> disk_of(std::size_t chunks) {
    auto setup = std::make_unique<Setup>();
    setup->space = engine::new_space(
        std::make_shared<const velmora::crypto::LockedKey>(velmora::crypto::random_locked_key()),
        setup->store, std::make_shared<storage::MemoryBackend>("local"));
    Setup* raw = setup.get();
    engine::set_space_backend_factory(
        *setup->space,
        [raw](const storage::BackendConfig& config,
              unsigned) -> storage::Result<std::shared_ptr<storage::StorageBackend>> {
            // std::get throws on another kind of config; the ones made here all come from
            // bucket().
            const auto& s3 = std::get<storage::config::S3>(config);
            if (s3.bucket == "a") return raw->source;
            // Any name but "a" leads here; the move's destination is bucket "c".
            return raw->destination;
        });
    auto disk = run_task(engine::create_disk_entry(*setup->space, "Disco", {bucket("a")}, 1, 0,
                                                   state::DiskMode::Cached));
    if (!disk) return nullptr;
    // The same 1+0 split the disk was created with, so each chunk is placed as a single fragment.
    const storage::UploadTarget target{disk->backends, 1, 0};
    std::vector<std::uint8_t> content(kChunkSize);
    for (std::size_t i = 0; i < chunks; ++i) {
        // Fresh random bytes for each file, so that no two chunks carry the same content.
        velmora::crypto::random_bytes(content);
        const auto key = disk->root_key->view();
        const storage::SealedChunk sealed = storage::seal_chunk(key, content);
        auto placed = run_task(storage::put_chunk_fragments(
            target, state::disk_id_text(disk->disk_id), sealed.ciphertext, sealed.id));
        if (!placed) return nullptr;
        // The placements go into the disk's state along with the file nodes, so the save below
        // stores where each fragment lies.
        state::record_upload_placements(*disk, {{sealed.id, std::move(*placed)}});
        state::FileNode node{.chunks = {storage::make_chunk_ref(content.size(), sealed, key,
                                                                disk->chunk_keys_masked)},
                             .size = content.size(),
                             .completo = true};
        const std::string folder = fmt::format("d{}", i / kFilesPerFolder);
        // The folder is made when its first file comes: i = 200 makes d2, and files 200 to 299
        // then go into it.
        if (i % kFilesPerFolder == 0) (void)disk->fat.fat_create_at_path(folder);
        (void)disk->fat.fat_update_node(fmt::format("{}/f{}", folder, i), std::move(node));
    }
    if (!run_task(engine::save_disk_state(*disk))) return nullptr;
    return setup;
}

// Delays gets and puts on both sides of the move. The record store is not wrapped, so commits gain
// no delay of their own from this.
void slow_down(Setup& setup, std::chrono::milliseconds delay) {
    for (const auto& backend : {setup.source, setup.destination}) {
        for (const auto operation :
             {storage::BackendOperation::Get, storage::BackendOperation::GetWithHint,
              storage::BackendOperation::Put, storage::BackendOperation::PutReturningId}) {
            backend->add_fault(operation, storage::Fault::delay(delay));
        }
    }
}

// The bytes one full state of the moved disk takes.
std::uint64_t full_state_bytes(Setup& setup) {
    auto disk = run_task(engine::open_existing_disk(*setup.space, "Disco"));
    if (!disk) return 0;
    // Asks the save for the whole state instead of a journal delta, which is the size wanted here.
    disk->full_state_due = true;
    // Read after the disk is opened, so anything the opening writes stays out of the difference.
    const std::uint64_t before = setup.store->written;
    (void)run_task(engine::save_disk_state(*disk));
    return setup.store->written - before;
}

// Megabytes of 1,000,000 bytes: 16,384,000 bytes in 2 s give 8.192.
double mb_per_s(std::uint64_t bytes, Clock::duration elapsed) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

// One measured move on a disk of its own, so no run inherits another's journal or delays. The disk
// is filled before the delays are added, which keeps the setup quick. A failed step prints a line
// and ends this run alone.
void run(std::size_t chunks, std::chrono::milliseconds delay) {
    auto setup = disk_of(chunks);
    if (!setup) {
        std::printf("setup failed\n");
        return;
    }
    if (delay.count() > 0) slow_down(*setup, delay);
    state::OperationControl control;
    std::vector<std::uint64_t> at_report;
    const auto progress = [&](std::uint64_t, std::uint64_t) {
        // The store's running total at each progress call of the copy; the gaps between these
        // readings give the largest batch below.
        at_report.push_back(setup->store->written);
    };
    if (!run_task(transfer::record_move(*setup->space, "Disco",
                                        {.backends = {bucket("c")}, .data = 1, .parity = 0}, 1))) {
        std::printf("record failed\n");
        return;
    }
    // Taken after the move is recorded, so the bytes of that record are not charged to the
    // batches.
    const std::uint64_t before = setup->store->written;
    const auto copy_start = Clock::now();
    const auto copied =
        run_task(transfer::copy_to_destination(*setup->space, "Disco", progress, control));
    const auto copy_time = Clock::now() - copy_start;
    // Read before the verification starts, so it covers the copy alone.
    const std::uint64_t journal_total = setup->store->written - before;
    const auto verify_start = Clock::now();
    // An empty progress callback, so the verification adds no readings to at_report.
    const auto verified = run_task(transfer::verify_destination(
        *setup->space, "Disco", [](auto, auto) {}, control));
    const auto verify_time = Clock::now() - verify_start;
    if (!copied || !verified || verified->missing != 0) {
        std::printf("move failed\n");
        return;
    }
    // Rounded up, so a last partial batch counts: were a batch 300 chunks, 1,000 chunks would give
    // 1,299 / 300 = 4.
    const std::uint64_t batches = (chunks + transfer::kMoveBatch - 1) / transfer::kMoveBatch;
    at_report.push_back(setup->store->written);
    std::uint64_t largest = 0;
    // The first gap is left out. Readings of 100, 100, 350 and 580 compare 250 and 230, and give
    // 250; fewer than three readings leave 0.
    for (std::size_t i = 1; i + 1 < at_report.size(); ++i) {
        largest = std::max(largest, at_report[i + 1] - at_report[i]);
    }
    // Measured last, since it writes to the same store the other figures are read from.
    const std::uint64_t full = full_state_bytes(*setup);
    // The full-state total is a product, one measured state times the batches. Both throughputs
    // divide the copied bytes, each by its own time.
    std::printf(
        "%6zu chunks, %3lld ms per call: journal commits %llu B per batch on average (largest "
        "%llu B), %llu B in total; a full state per batch %llu B per batch, %llu B in total; "
        "copy %.1f MB/s, verification %.1f MB/s\n",
        chunks, static_cast<long long>(delay.count()),
        static_cast<unsigned long long>(journal_total / batches),
        static_cast<unsigned long long>(largest), static_cast<unsigned long long>(journal_total),
        static_cast<unsigned long long>(full), static_cast<unsigned long long>(full * batches),
        mb_per_s(copied->copied_bytes, copy_time), mb_per_s(copied->copied_bytes, verify_time));
}

}  // namespace

int main() {
    // Line buffering, set before any output, shows each result as its run ends even when stdout is
    // a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (const std::size_t chunks : {std::size_t{1000}, std::size_t{10000}}) {
        for (const auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(20)}) {
            run(chunks, delay);
        }
    }
    return 0;
}
