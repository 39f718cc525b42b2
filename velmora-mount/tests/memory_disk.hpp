#pragma once
// Fresh disks of the mount's tests, held as the mount holds them (names matched without regard
// to case), sealed state written to an in-memory record store unless another store is given:
// memory_disk has one in-memory back end and no chunk cache (content is stored at flush);
// CachedMemoryDisk stages content in a chunk cache for the drain.

#include <memory>
#include <stdexcept>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/plain_chunk_cache.hpp>
#include <velmora/storage/backend_operation.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::mount::testing {

inline crypto::LockedKey memory_disk_key() {
    crypto::SymKey key;
    key.fill(0x42);
    return crypto::LockedKey(key);
}

inline state::OpenDisk memory_disk(
    std::shared_ptr<storage::BlobStore> store = std::make_shared<storage::MemoryStore>()) {
    DiskId id;
    id.bytes.fill(0x11);
    state::BackendList backends{std::make_shared<storage::MemoryBackend>("mem:a")};
    state::OpenDisk disk = state::create_disk_handle(memory_disk_key(), id, std::move(store),
                                                     std::move(backends), 1, 0);
    disk.fat.set_case_insensitive(true);
    return disk;
}

}  // namespace velmora::mount::testing

namespace velmora::mount::testing {

// A disk as the mount holds a cached one: written content is staged in a chunk cache (a
// temporary folder) and waits for the drain; its back end is an in-memory one behind a
// FaultyBackend, so tests can take it offline.
class CachedMemoryDisk {
  public:
    [[nodiscard]] state::OpenDisk create() const {
        state::OpenDisk disk = memory_disk(store);
        disk.backends = {faulty};
        disk.plain_cache = std::make_shared<state::PlainChunkCache>();
        auto cache = state::open_chunk_cache(folder.path() / "chunks", std::uint64_t{1} << 30);
        if (!cache) throw std::runtime_error(cache.error().message());
        disk.chunk_cache = std::make_shared<const state::ChunkCache>(std::move(*cache));
        return disk;
    }

    void go_offline() const {
        for (auto operation :
             {storage::BackendOperation::Put, storage::BackendOperation::PutReturningId}) {
            faulty->add_fault(operation, storage::Fault::fail(storage::StorageError::offline()));
        }
    }

    storage::testing::TempFolder folder;
    std::shared_ptr<storage::MemoryStore> store = std::make_shared<storage::MemoryStore>();
    std::shared_ptr<storage::MemoryBackend> memory =
        std::make_shared<storage::MemoryBackend>("mem:a");
    std::shared_ptr<storage::FaultyBackend> faulty =
        std::make_shared<storage::FaultyBackend>(memory);
};

}  // namespace velmora::mount::testing
