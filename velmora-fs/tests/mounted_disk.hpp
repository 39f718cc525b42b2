#pragma once
// MountedDisk: a stand-in for the mount around one FsState, for the tests of the file operations.
// It keeps the state behind one mutex and runs each operation to its end on a two-thread runtime
// while holding that mutex, as the mount's callbacks do, but for writes: those run on the calling
// thread, the tasks of their streams on the runtime; a read whose plan must fetch chunks runs
// that plan after releasing the mutex. save() stages what closed files left waiting, seals the
// state, stores it without the mutex and commits the answer.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/engine/read_plan_execution.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/fs/disk_services.hpp>
#include <velmora/fs/file_flush.hpp>
#include <velmora/fs/file_open.hpp>
#include <velmora/fs/file_read.hpp>
#include <velmora/fs/file_write.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/fs/prepared_read.hpp>

namespace velmora::fs::testing {

using Bytes = std::vector<std::uint8_t>;

class MountedDisk {
  public:
    explicit MountedDisk(FsState fs) : fs_(std::move(fs)) {
        fs_.write_window = std::make_shared<engine::WriteWindow>(runtime_.get_executor());
    }
    ~MountedDisk() { runtime_.join(); }

    MountedDisk(const MountedDisk&) = delete;
    MountedDisk& operator=(const MountedDisk&) = delete;

    // The state, for a look under the mutex.
    template <class Look>
    auto with_state(Look look) {
        std::lock_guard lock(mutex_);
        return look(fs_);
    }

    // Whether the node the disk holds for the path is complete; none when it holds no file there.
    std::optional<bool> stored_complete(const std::string& path) {
        std::lock_guard lock(mutex_);
        const auto node = fs_.disk.fat.resolve_path_node(path);
        if (!node) return std::nullopt;
        return (*node)->completo;
    }

    FsResult<std::uint64_t> open(std::string_view path) {
        std::lock_guard lock(mutex_);
        return fs_open(fs_, path);
    }
    FsResult<std::uint64_t> create(std::string path) {
        std::lock_guard lock(mutex_);
        return fs_create(fs_, std::move(path));
    }
    FsResult<std::uint64_t> write(std::uint64_t id, std::uint64_t offset, std::string_view text,
                                  Settle settle = Settle::Now) {
        const Bytes bytes(text.begin(), text.end());
        std::lock_guard lock(mutex_);
        return fs_write_op(fs_, id, offset, bytes, settle);
    }
    // What a Settle::Later write left in the handle's content, settled.
    void settle(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        if (const auto content = unsettled_content(fs_, id).lock()) fs_settle_op(fs_, *content);
    }
    FsResult<void> set_len(std::uint64_t id, std::uint64_t length) {
        std::lock_guard lock(mutex_);
        return run(fs_set_len(fs_, id, length));
    }
    FsResult<bool> flush(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        return run(fs_flush(fs_, id));
    }
    FsResult<bool> close(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        return run(fs_close(fs_, id));
    }

    // As the drive's read callback: served, planned and run without the mutex, or read through the
    // layer under it.
    FsResult<Bytes> read(std::uint64_t id, std::uint64_t offset, std::uint64_t length) {
        std::unique_lock lock(mutex_);
        PreparedRead prepared = prepare_read(fs_, id, offset, length);
        if (auto* served = std::get_if<Served>(&prepared)) return std::move(served->bytes);
        if (auto* failed = std::get_if<FsError>(&prepared)) return std::unexpected(*failed);
        if (std::holds_alternative<ThroughLayer>(prepared)) {
            return run(fs_read(fs_, id, offset, length));
        }
        lock.unlock();
        auto bytes =
            run(engine::execute_read_plan(std::move(std::get<engine::ReadPlan>(prepared))));
        if (!bytes) return core_failure(std::move(bytes.error()));
        return std::move(*bytes);
    }

    std::string read_text(std::uint64_t id) {
        const auto bytes = read(id, 0, UINT64_MAX);
        return bytes ? std::string(bytes->begin(), bytes->end())
                     : "!" + fs_error_text(bytes.error());
    }

    // Whether the mutex could be taken within a generous time (a held mutex means a deadlock).
    bool mutex_free() {
        if (!mutex_.try_lock_for(std::chrono::seconds(20))) return false;
        mutex_.unlock();
        return true;
    }

    // The periodic save of the mount, after staging what closed files left waiting.
    FsResult<void> save() {
        std::unique_lock lock(mutex_);
        const FsResult<void> waiting = run(fs_stage_unstaged(fs_));
        auto sealed = seal_state_for_save(fs_, engine::CommitMode::FullState);
        if (!sealed) return core_failure(std::move(sealed.error()));
        lock.unlock();
        const state::StoreResult stored = run(engine::store_sealed_record(*sealed));
        lock.lock();
        if (auto committed = state_commit(fs_, *sealed, stored); !committed) return committed;
        return waiting;
    }

    template <class T>
    T run(Task<T> task) {
        return boost::asio::co_spawn(runtime_, std::move(task), boost::asio::use_future).get();
    }

  private:
    boost::asio::thread_pool runtime_{2};
    std::timed_mutex mutex_;
    FsState fs_;
};

}  // namespace velmora::fs::testing
