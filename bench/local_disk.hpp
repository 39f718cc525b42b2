#pragma once
// The disk the engine benches run on: a fresh disk handle with a random key and id, its state
// in memory, its fragments spread 4+2 over three local back ends below `folder`.

#include <filesystem>
#include <memory>
#include <velmora/crypto/random.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/local_backend.hpp>
#include <velmora/storage/memory_store.hpp>

namespace velmora::bench {

inline state::OpenDisk local_disk(const std::filesystem::path& folder) {
    state::BackendList backends;
    for (const char* name : {"local:a", "local:b", "local:c"}) {
        backends.push_back(storage::new_local_backend(name, folder / name).value());
    }
    DiskId id;
    crypto::random_bytes(id.bytes);
    return state::create_disk_handle(crypto::LockedKey(crypto::random_key()), id,
                                     std::make_shared<storage::MemoryStore>(), std::move(backends),
                                     4, 2);
}

}  // namespace velmora::bench
