#pragma once
// FuseHost: the FUSE side of a FileSystem: the libfuse session, the mount on the drive's folder,
// the loop thread and the way down (detach, wait, abort, close what is left).
//
// The loop thread holds a reference to the host: when stop() cannot end the loop (the
// connection could not be aborted) the thread is left to finish on its own, with the gate
// closed so that nothing reaches the callbacks any more, and frees the session at its end.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <velmora/winfsp/file_system.hpp>

#include "callback_gate.hpp"
#include "open_table.hpp"
#include "page_cache_keeping.hpp"

struct fuse;

namespace velmora::winfsp::detail {

class FuseHost : public std::enable_shared_from_this<FuseHost> {
  public:
    FuseHost(const VolumeParams& params, FileSystemInterface& callbacks,
             const HostSettings& settings);
    ~FuseHost();
    FuseHost(const FuseHost&) = delete;
    FuseHost& operator=(const FuseHost&) = delete;

    [[nodiscard]] NtStatus create_session();
    [[nodiscard]] NtStatus mount(std::u16string_view mount_point);
    void unmount();
    [[nodiscard]] NtStatus start();
    void stop();
    // Every drive of the process off its folder, for an end that cannot wait; leaves the hosts'
    // shared lock taken.
    static void detach_all();

    // For the operations, on the loop threads.
    [[nodiscard]] FileSystemInterface& callbacks() { return callbacks_; }
    [[nodiscard]] const VolumeParams& params() const { return params_; }
    [[nodiscard]] CallbackGate& gate() { return gate_; }
    [[nodiscard]] OpenTable& opens() { return opens_; }
    [[nodiscard]] PageCacheKeeping& page_cache() { return page_cache_; }
    [[nodiscard]] uid_t owner_uid() const { return owner_uid_; }
    [[nodiscard]] gid_t owner_gid() const { return owner_gid_; }
    // Raises the kernel's read-ahead on the connection, at the first request after INIT.
    void raise_read_ahead_once();

  private:
    [[nodiscard]] NtStatus claim_folder(const std::filesystem::path& folder);
    void run_loop();
    bool wait_for_loop_end(std::chrono::milliseconds limit);
    void close_left_opens();
    void close_abort_control();
    void destroy_session();

    const VolumeParams params_;
    FileSystemInterface& callbacks_;
    const HostSettings settings_;
    const uid_t owner_uid_;
    const gid_t owner_gid_;
    CallbackGate gate_;
    OpenTable opens_;
    PageCacheKeeping page_cache_;

    struct fuse* fuse_ = nullptr;
    std::filesystem::path folder_;
    dev_t device_ = 0;
    int abort_control_ = -1;  // bound to this drive's connection (mount_table.hpp)
    bool mount_tried_ = false;
    bool mounted_ = false;
    bool made_folder_ = false;
    std::atomic<bool> read_ahead_raised_{false};

    std::thread loop_;
    std::mutex loop_mutex_;
    std::condition_variable loop_changed_;
    bool loop_ended_ = false;  // guarded by loop_mutex_
    bool orphaned_ = false;    // guarded by loop_mutex_
};

}  // namespace velmora::winfsp::detail
