/*
 * Builds whole disks that a test can read back and compare byte for byte. Storages have to be
 * added to a LocalSpace by name before a DiskWriter names them or the engine opens a disk lying on
 * them. DiskWriter puts sealed chunks straight into those storages and keeps the disk's state in
 * memory until finish saves it and adds the catalog entry, after which LocalSpace::open can find
 * it. read_node and read_path go the way back, from fragments to plain bytes. Failures surface as
 * exceptions, so a broken setup stops the test at once.
 */
#pragma once
// Spaces on real local storage for the export and import tests: a space keeps its records and
// default back end in a folder of its own, its chunk cache in another, and its disks' storages
// are LocalBackends in further folders, reached through an S3 description naming them and seen
// through a FaultyBackend, a CountingBackend and a KeyRecorder (which notes the keys put and
// removed). Disks are written as the engine stores them: content cut, sealed and placed chunk by
// chunk, the state saved, the catalog entry added.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/disk_keys.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/chunker.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/forwarding_backend.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/local_backend.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include "bucket_config.hpp"

namespace velmora::transfer::testing {

using storage::testing::run_task;
using Bytes = std::vector<std::uint8_t>;

// The standard fixes the output of mt19937, so a size and a seed give the same bytes on each run.
// One draw is spent per byte, so a shorter result is a prefix of a longer one with the same seed.
inline Bytes random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// Notes every key put and removed, and every prefix removal, on the way to the inner back end.
// remove_prefix_secure runs as remove_prefix, so its prefix is noted too.
class KeyRecorder final : public storage::ForwardingBackend {
  public:
    explicit KeyRecorder(std::shared_ptr<storage::StorageBackend> inner)
        : ForwardingBackend(std::move(inner)) {}

    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        // Noted before the call goes on, so a put that fails further in is still in the set: it
        // tells what was asked for, not what was stored.
        note(put_, key);
        co_return co_await ForwardingBackend::put(key, bytes);
    }
    Task<storage::Result<std::optional<std::string>>> put_returning_id(
        std::string_view key, std::span<const std::uint8_t> bytes) override {
        note(put_, key);
        co_return co_await ForwardingBackend::put_returning_id(key, bytes);
    }
    Task<storage::Result<void>> remove(std::string_view key) override {
        note(removed_, key);
        co_return co_await ForwardingBackend::remove(key);
    }
    Task<storage::Result<void>> remove_prefix(std::string_view prefix) override {
        note(removed_prefixes_, prefix);
        co_return co_await ForwardingBackend::remove_prefix(prefix);
    }
    Task<storage::Result<void>> remove_prefix_secure(std::string_view prefix) override {
        return StorageBackend::remove_prefix_secure(prefix);
    }

    [[nodiscard]] std::set<std::string> put_keys() const { return copy(put_); }
    [[nodiscard]] std::set<std::string> removed_keys() const { return copy(removed_); }
    [[nodiscard]] std::set<std::string> removed_prefixes() const { return copy(removed_prefixes_); }

  private:
    // A set keeps one copy of a key however often it is put, and a removal does not take it out of
    // put_. Order and repeats can't be read from these sets.
    void note(std::set<std::string>& keys, std::string_view key) {
        const std::lock_guard guard(lock_);
        keys.emplace(key);
    }
    // The copy is finished before the guard lets go, so a test may read it while other threads are
    // still noting keys.
    std::set<std::string> copy(const std::set<std::string>& keys) const {
        const std::lock_guard guard(lock_);
        return keys;
    }

    mutable std::mutex lock_;
    std::set<std::string> put_;
    std::set<std::string> removed_;
    std::set<std::string> removed_prefixes_;
};

// A call enters at recorder and goes through counting and faulty to local, so the outer two see it
// even when it fails further in.
struct TestStorage {
    std::shared_ptr<storage::LocalBackend> local;
    std::shared_ptr<storage::FaultyBackend> faulty;
    std::shared_ptr<storage::CountingBackend> counting;
    std::shared_ptr<KeyRecorder> recorder;  // what the spaces open

    [[nodiscard]] std::vector<std::string> objects() const {
        // Asks the innermost layer, so the listing passes none of the wrappers.
        return run_task(local->list("")).value();
    }
};

// A space on local folders under `root`, with storages added by name.
class LocalSpace {
  public:
    using StoreWrap =
        std::function<std::shared_ptr<storage::BlobStore>(std::shared_ptr<storage::BlobStore>)>;

    // `wrap`, when given, stands between the space and its record store.
    LocalSpace(const std::filesystem::path& root, std::shared_ptr<const crypto::LockedKey> master,
               const StoreWrap& wrap = {}, std::uint64_t cache_budget = 64ULL << 20)
        : root_(root), master_(std::move(master)) {
        // "space" and "cache" under the root are taken: a storage with either name would share its
        // folder with the space's own files.
        std::filesystem::create_directories(root / "space");
        auto stores = storage::open_local_backend(root / "space");
        if (!stores) throw std::runtime_error(stores.error());
        space_ = engine::new_space(master_, wrap ? wrap(stores->store) : stores->store,
                                   stores->backend);
        engine::set_space_chunk_cache(*space_, root / "cache", cache_budget);
        // The factory holds this, so the LocalSpace must stay at its address while the space may
        // open storages. It looks in storages_ at each call, so storages added after construction
        // are found.
        engine::set_space_backend_factory(
            *space_, [this](const storage::BackendConfig& config, unsigned)
                         -> storage::Result<std::shared_ptr<storage::StorageBackend>> {
                const auto* s3 = std::get_if<storage::config::S3>(&config);
                const auto found = s3 ? storages_.find(s3->bucket) : storages_.end();
                if (found == storages_.end())
                    return std::unexpected(storage::StorageError::backend("bucket sconosciuto"));
                // Each opening gets the same recorder, so the keys noted through several openings
                // gather in one place. backend_wrap is read at this moment and does not reach
                // storages opened before it was set.
                std::shared_ptr<storage::StorageBackend> opened = found->second.recorder;
                return backend_wrap ? backend_wrap(std::move(opened)) : opened;
            });
    }

    TestStorage& add_storage(const std::string& name) {
        std::filesystem::create_directories(root_ / name);
        TestStorage storage;
        storage.local = std::make_shared<storage::LocalBackend>("s3:" + name, root_ / name);
        storage.faulty = std::make_shared<storage::FaultyBackend>(storage.local);
        storage.counting = std::make_shared<storage::CountingBackend>(storage.faulty);
        storage.recorder = std::make_shared<KeyRecorder>(storage.counting);
        // A std::map does not move its elements, so the reference stays good while further
        // storages are added. Adding a name again replaces the layers in place, while whoever
        // holds the old recorder keeps using it.
        return storages_[name] = std::move(storage);
    }
    TestStorage& storage(const std::string& name) { return storages_.at(name); }

    [[nodiscard]] engine::Space& space() { return *space_; }

    // When set, stands between the space and every storage the factory opens.
    std::function<std::shared_ptr<storage::StorageBackend>(std::shared_ptr<storage::StorageBackend>)>
        backend_wrap;

    [[nodiscard]] std::vector<state::DiskEntry> catalog() {
        auto entries = run_task(state::load_disk_catalog(space_->records()));
        if (!entries) throw std::runtime_error(entries.error().message());
        return std::move(*entries);
    }

    void add_entry(state::DiskEntry entry) {
        const auto written = run_task(state::update_disk_catalog(
            space_->records(),
            [&](std::vector<state::DiskEntry>& list) -> std::expected<void, state::CoreError> {
                // Copied, not moved, so the entry is still whole if the callback runs again.
                // Nothing here looks for an entry with the same id or name.
                list.push_back(entry);
                return {};
            }));
        if (!written) throw std::runtime_error(written.error().message());
    }

    [[nodiscard]] state::OpenDisk open(const std::string& name) {
        auto disk = run_task(engine::open_existing_disk(*space_, name));
        if (!disk) throw std::runtime_error(disk.error().message());
        return std::move(*disk);
    }

  private:
    std::filesystem::path root_;
    std::shared_ptr<const crypto::LockedKey> master_;
    std::shared_ptr<engine::Space> space_;
    std::map<std::string, TestStorage> storages_;
};

// disk_id_of(7) has every byte set to 7. DiskWriter seeds the key material from the first byte, so
// distinct fills also give distinct seeds.
inline DiskId disk_id_of(std::uint8_t fill) {
    DiskId id;
    id.bytes.fill(fill);
    return id;
}

// Where a written chunk's copies go.
enum class ChunkCopies { Placed, PlacedAndCached, StagedOnly };

// A disk being written: files go in chunk by chunk, placed, or staged in the disk's cache.
class DiskWriter {
  public:
    DiskWriter(LocalSpace& space, const DiskId& id, std::vector<std::string> storages,
               std::uint8_t data, std::uint8_t parity)
        : space_(space), storages_(std::move(storages)) {
        engine::Space& s = space.space();
        state::BackendList backends;
        // finish lists the storages in this same order, so the handle's back ends and the catalog
        // entry's match position by position. Taking the recorder directly means a DiskWriter's
        // uploads do not pass through backend_wrap.
        for (const std::string& name : storages_)
            backends.push_back(space.storage(name).recorder);
        disk_.emplace(state::create_disk_handle(state::space_master_key(*s.master_key()), id,
                                                s.record_store(), backends, data, parity));
        // The same material goes into the record store and onto the handle. A disk opened later by
        // name has the stored copy to go by, and chunks sealed under other material would not open
        // with it.
        const Bytes material = random_bytes(32, id.bytes[0]);
        if (!run_task(s.record_store()->put(state::disk_key_object_key(id), material)))
            throw std::runtime_error("dk");
        state::set_disk_root_key(*disk_, *s.master_key(),
                                 state::DiskKeyMaterial(material.data(), 32));
        auto cache = state::open_chunk_cache(*s.chunk_cache_dir() / state::disk_id_text(id),
                                             s.chunk_cache_budget());
        if (!cache) throw std::runtime_error("cache");
        cache_ = *cache;
    }

    state::OpenDisk& disk() { return *disk_; }

    // The file's content as chunks; staged chunks go only into the cache.
    void write(const std::string& path, const Bytes& content,
               ChunkCopies copies = ChunkCopies::Placed) {
        state::OpenDisk& disk = *disk_;
        const auto key = disk.root_key->view();
        const storage::UploadTarget target{disk.backends, disk.data_count, disk.parity_count};
        state::FileNode node{.chunks = {}, .size = content.size(), .completo = true};
        for (const storage::CutPoint& cut :
             storage::chunk_cut_points(content, state::chunker_params(disk))) {
            // Refs enter the node in the order of the cuts, the order in which read_node joins
            // them. A cut with offset 100 and length 50 takes bytes 100 to 149.
            const auto piece = std::span(content).subspan(cut.offset, cut.length);
            const storage::SealedChunk sealed = storage::seal_chunk(key, piece);
            // read_node passes the root key and chunk_keys_masked again to get the chunk's key
            // back from this ref, so neither may change between writing and reading.
            node.chunks.push_back(
                storage::make_chunk_ref(cut.length, sealed, key, disk.chunk_keys_masked));
            // The ref is already in the node, so the file names this chunk although nothing is
            // uploaded and no placement is added for it.
            if (copies == ChunkCopies::StagedOnly) {
                if (!state::cache_put_staged(cache_, sealed.id, sealed.ciphertext))
                    throw std::runtime_error("staged");
                continue;
            }
            // Comes before the placement check, so a chunk placed by an earlier write still gets
            // its cached copy.
            if (copies == ChunkCopies::PlacedAndCached &&
                !state::cache_put(cache_, sealed.id, sealed.ciphertext))
                throw std::runtime_error("cached");
            // An id placed before, by this file or an earlier one, is not uploaded again; its
            // first placement serves the later refs too.
            if (disk.placement.contains(sealed.id)) continue;
            auto placed = run_task(storage::put_chunk_fragments(
                target, state::disk_id_text(disk.disk_id), sealed.ciphertext, sealed.id));
            if (!placed) throw std::runtime_error(placed.error().message());
            disk.placement.emplace(sealed.id, std::move(*placed));
            disk.placements_since_seal.push_back(sealed.id);
        }
        // The path comes last: when an upload throws, the file stays out of the tree, though
        // chunks placed so far remain in the placement map.
        if (!disk.fat.fat_update_node(path, std::move(node))) throw std::runtime_error(path);
    }

    // Saves the state and lists the disk in the catalog under `name`.
    void finish(const std::string& name) {
        // Call it once, after the last write: a file written later is missing from the saved
        // state, and a second call adds a second entry. The save comes first, so a failed one
        // throws before the disk is listed.
        state::OpenDisk& disk = *disk_;
        disk.full_state_due = true;
        if (auto saved = run_task(engine::save_disk_state(disk)); !saved)
            throw std::runtime_error(saved.error().message());
        std::vector<storage::BackendConfig> configs;
        for (const std::string& storage : storages_) configs.push_back(bucket(storage));
        space_.add_entry({.id = disk.disk_id,
                          .name = name,
                          .backends = configs,
                          .ec = {disk.data_count, disk.parity_count},
                          .snapshot_interval_secs = 3600,
                          .mode = state::DiskMode::Cached,
                          .deleted_at = std::nullopt,
                          .description = "le foto di casa",
                          .reclaiming = std::nullopt,
                          .spostamento = std::nullopt});
    }

  private:
    // Held by reference, so the LocalSpace must outlive the writer.
    LocalSpace& space_;
    std::vector<std::string> storages_;
    std::optional<state::OpenDisk> disk_;
    state::ChunkCache cache_;
};

// Every byte of a file node, each chunk from its fragments (or the disk's cache when it has no
// placement), opened under the disk's keys.
inline Bytes read_node(const state::OpenDisk& disk, const state::FileNode& node) {
    Bytes content;
    for (const storage::ChunkRef& ref : node.chunks) {
        const auto placement = disk.placement.find(ref.id);
        // A StagedOnly write adds no placement, so a file with such a chunk throws here unless
        // another write placed the same id.
        if (placement == disk.placement.end()) throw std::runtime_error("no placement");
        const auto sealed =
            run_task(storage::get_chunk_fragments(disk.backends, placement->second));
        if (!sealed) throw std::runtime_error(sealed.error().message());
        const crypto::SymKey key =
            storage::chunk_ref_key(ref, disk.root_key->view(), disk.chunk_keys_masked);
        // The commitment and nonce come from the ref, not from the fragments. A chunk that does
        // not open throws, so partial content is not returned.
        const auto plain = storage::open_chunk(key, *sealed, ref.commitment, ref.nonce);
        if (!plain) throw std::runtime_error(plain.error().message());
        content.insert(content.end(), plain->begin(), plain->end());
    }
    return content;
}

inline Bytes read_path(const state::OpenDisk& disk, std::string_view path) {
    // value() throws for a path that does not resolve.
    return read_node(disk, *disk.fat.resolve_path_node(path).value());
}

}  // namespace velmora::transfer::testing
