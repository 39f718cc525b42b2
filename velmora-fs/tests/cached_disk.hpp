#pragma once
// CachedDisk: a disk as the mount holds a cached one, for the tests of the background work:
// written content is staged in a chunk cache (a temporary folder) and waits for the drain; the
// one back end is an in-memory one seen through a FaultyBackend and a CountingBackend, so
// tests can take it offline and count its calls; the record store is kept at hand, so the disk
// can be loaded back from what was stored.

#include <memory>
#include <stdexcept>
#include <string>
#include <velmora/engine/disk_loader.hpp>
#include <velmora/engine/file_reading.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/plain_chunk_cache.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "fs_fixtures.hpp"

namespace velmora::fs::testing {

class CachedDisk {
  public:
    // A new disk over the back end and the store; with a chunk cache unless `cached` is false,
    // in which case content is uploaded as it is staged.
    [[nodiscard]] state::OpenDisk create(bool cached = true) const {
        state::OpenDisk disk = new_disk({counting});
        disk.record_store = store;
        disk.plain_cache = std::make_shared<state::PlainChunkCache>();
        if (cached) {
            auto cache = state::open_chunk_cache(folder_.path() / "chunks", std::uint64_t{1} << 30);
            if (!cache) throw std::runtime_error(cache.error().message());
            disk.chunk_cache = std::make_shared<const state::ChunkCache>(std::move(*cache));
        }
        return disk;
    }

    // The disk as it opens from the store, without cache: its content comes from the back end.
    [[nodiscard]] state::OpenDisk reload() const {
        crypto::SymKey key;
        key.fill(0x42);  // new_disk's root key, which a disk without key material opens under
        DiskId id;
        id.bytes.fill(0x11);
        std::optional<std::expected<state::OpenDisk, state::CoreError>> loaded;
        (void)storage::testing::run_task(load_into(
            loaded,
            engine::load_disk_from_store(crypto::LockedKey(key), id, store, {counting}, 1, 0)));
        if (!*loaded) throw std::runtime_error(loaded->error().message());
        state::OpenDisk disk = std::move(**loaded);
        disk.plain_cache = std::make_shared<state::PlainChunkCache>();
        disk.fat.set_case_insensitive(true);
        return disk;
    }

    // The file's content as the disk stores it; "!" and the error otherwise.
    static std::string stored_text(const state::OpenDisk& disk, std::string_view path) {
        const auto bytes = storage::testing::run_task(engine::read_file_content(disk, path));
        return bytes ? std::string(bytes->begin(), bytes->end()) : "!" + bytes.error().message();
    }

    [[nodiscard]] std::size_t stored_objects() const {
        return storage::testing::run_task(memory->list("")).value().size();
    }

    std::shared_ptr<storage::MemoryStore> store = std::make_shared<storage::MemoryStore>();
    std::shared_ptr<storage::MemoryBackend> memory =
        std::make_shared<storage::MemoryBackend>("mem:a");
    std::shared_ptr<storage::FaultyBackend> faulty =
        std::make_shared<storage::FaultyBackend>(memory);
    std::shared_ptr<storage::CountingBackend> counting =
        std::make_shared<storage::CountingBackend>(faulty);

  private:
    using Loaded = std::expected<state::OpenDisk, state::CoreError>;

    // g++ 12 takes Asio's aligned frame allocation for a mismatch with the frame's own delete
    // in a task that returns an OpenDisk (a false positive), so it runs inside one of its own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
    static Task<bool> load_into(std::optional<Loaded>& result, Task<Loaded> task) {
        result.emplace(co_await std::move(task));
        co_return true;
    }
#pragma GCC diagnostic pop

    storage::testing::TempFolder folder_;
};

}  // namespace velmora::fs::testing
