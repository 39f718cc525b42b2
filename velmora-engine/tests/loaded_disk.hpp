#pragma once
// The state's in-memory stored disk (stored_disk.hpp) as the engine's tests use it: committed
// through the engine and loaded back by its loader.

#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <velmora/engine/disk_commit.hpp>
#include <velmora/engine/disk_loader.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "stored_disk.hpp"

namespace velmora::engine::testing {

using LoadResult = std::expected<state::OpenDisk, state::CoreError>;

// g++ 12 takes Asio's aligned frame allocation for a mismatch with the frame's own delete in a
// task that returns an OpenDisk (a false positive), so such a task runs inside one of its own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
inline Task<bool> run_into(std::optional<LoadResult>& result, Task<LoadResult> task) {
    result.emplace(co_await std::move(task));
    co_return true;
}
#pragma GCC diagnostic pop

// A task that answers an OpenDisk, driven to its end.
inline LoadResult run_disk_task(Task<LoadResult> task) {
    std::optional<LoadResult> result;
    (void)storage::testing::run_task(run_into(result, std::move(task)));
    return std::move(*result);
}

// load_disk_from_store driven to its end.
inline LoadResult load_disk(crypto::LockedKey master_key, const DiskId& disk_id,
                            std::shared_ptr<storage::BlobStore> store,
                            state::BackendList backends = {}) {
    return run_disk_task(load_disk_from_store(std::move(master_key), disk_id, std::move(store),
                                              std::move(backends), 4, 2));
}

class StoredDisk : public state::testing::StoredDisk {
  public:
    [[nodiscard]] LoadResult load(state::BackendList backends = {}) const {
        return load_disk(master_key(), id(), store_handle(), std::move(backends));
    }

    // The disk as `load` gives it; the test fails when it does not load.
    [[nodiscard]] state::OpenDisk reload(state::BackendList backends = {}) const {
        auto loaded = load(std::move(backends));
        if (!loaded) throw std::runtime_error(loaded.error().message());
        return std::move(*loaded);
    }
};

inline std::expected<void, state::CoreError> commit(state::OpenDisk& disk,
                                                    CommitMode mode = CommitMode::Save) {
    return storage::testing::run_task(commit_disk_state(disk, mode));
}

}  // namespace velmora::engine::testing
