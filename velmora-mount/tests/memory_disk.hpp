#pragma once
// A fresh disk of the mount's tests, held as the mount holds it (names matched without regard
// to case): one in-memory back end, no chunk cache (content is stored at flush), its sealed
// state written to an in-memory record store unless another store is given.

#include <memory>
#include <velmora/core/open_disk.hpp>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>

namespace velmora::mount::testing {

inline core::OpenDisk memory_disk(std::shared_ptr<storage::BlobStore> store =
                                      std::make_shared<storage::MemoryStore>()) {
    crypto::SymKey key;
    key.fill(0x42);
    DiskId id;
    id.bytes.fill(0x11);
    core::BackendList backends{std::make_shared<storage::MemoryBackend>("mem:a")};
    core::OpenDisk disk = core::create_disk_handle(crypto::LockedKey(key), id, std::move(store),
                                                   std::move(backends), 1, 0);
    disk.fat.set_case_insensitive(true);
    return disk;
}

}  // namespace velmora::mount::testing
