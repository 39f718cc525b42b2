#pragma once
// Small builders shared by the file-system layer's tests: a fresh disk held as the mount holds
// it (names matched without regard to case), without a chunk cache, so that staged content is
// uploaded at once to its back end (an in-memory one unless given), a state over it, and
// handles made directly in the table with a given content.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>

#include "handle_table.hpp"

namespace velmora::fs::testing {

inline state::OpenDisk new_disk(state::BackendList backends = {}) {
    if (backends.empty()) backends.push_back(std::make_shared<storage::MemoryBackend>("mem:a"));
    crypto::SymKey key;
    key.fill(0x42);
    DiskId id;
    id.bytes.fill(0x11);
    state::OpenDisk disk = state::create_disk_handle(crypto::LockedKey(key), id,
                                                     std::make_shared<storage::MemoryStore>(),
                                                     std::move(backends), 1, 0);
    disk.fat.set_case_insensitive(true);
    return disk;
}

inline FsState new_state() {
    return fs_state_new(new_disk());
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// A handle on the path holding its own content.
inline std::uint64_t open_holding(FsState& fs, std::string path, FileContent content,
                                  std::uint64_t size = 0) {
    return insert_open_file(
        fs,
        new_open_file(std::move(path), std::make_shared<FileContent>(std::move(content)), size));
}

inline std::uint64_t open_loaded(FsState& fs, std::string path, std::string_view text) {
    return open_holding(fs, std::move(path),
                        FileContent{.bytes = Loaded{.data = bytes_of(text), .size = text.size()}});
}

// Every upload to the back end fails from now on, as on a full storage ("pieno").
inline void refuse_uploads(storage::FaultyBackend& backend) {
    for (const auto operation :
         {storage::BackendOperation::Put, storage::BackendOperation::PutReturningId}) {
        backend.add_fault(operation, storage::Fault::fail(storage::StorageError::backend("pieno")));
    }
}

inline MonotonicClock::time_point seconds_ago(int seconds) {
    return MonotonicClock::now() - std::chrono::seconds(seconds);
}

}  // namespace velmora::fs::testing
