#include "fuse_host.hpp"

#include <fuse.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <map>
#include <string>
#include <vector>
#include <velmora/winfsp/mount_root.hpp>
#include <velmora/winfsp/utf16.hpp>

#include "fuse_loop.hpp"
#include "fuse_operations.hpp"
#include "kernel_read_ahead.hpp"
#include "mount_table.hpp"

namespace velmora::winfsp::detail {
namespace {

// After an abort the kernel fails the loop's pending reads at once; this only bounds a stuck
// callback's delay before stop() gives the loop up.
constexpr std::chrono::milliseconds kAbortedLoopWait{2000};

bool is_plain_word(std::string_view name) {
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!plain) return false;
    }
    return true;
}

std::string mount_options(const std::string& name, bool read_only) {
    // No default_permissions: without allow_other only the mounting user reaches the drive, and
    // the mode bits the host reports give that owner everything but execution, which the kernel
    // refuses on its own; its permission checks would only cost a getattr of the folder after
    // each file created in it. A read-only volume is mounted "ro".
    // max_read must be given here as well as at init for the kernel to take it.
    std::string options = "max_read=" + std::to_string(kLargestRequest);
    if (!name.empty()) options += ",fsname=" + name + ",subtype=" + name;
    if (read_only) options += ",ro";
    return options;
}

// Serialises the check of a folder with the mount on it, across the drives of this process.
std::mutex& mounting_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The devices of this process's drives and their folders, guarded by mounting_mutex(): their
// folders are in use without asking them (a drive not started yet would never answer). A drive
// stays here until its folder is free again.
std::map<dev_t, std::filesystem::path>& live_drives() {
    static std::map<dev_t, std::filesystem::path> drives;
    return drives;
}

// Never take away a mount that is not this drive's any more. True when nothing is on the
// folder afterwards.
bool detach_if_still(dev_t device, const std::filesystem::path& folder) {
    const auto entry = mount_on(folder);
    const bool ours = entry && entry->device == device;
    return ours ? detach_mount(folder) : !entry;
}

}  // namespace

FuseHost::FuseHost(const VolumeParams& params, FileSystemInterface& callbacks,
                   const HostSettings& settings)
    : params_(params),
      callbacks_(callbacks),
      settings_(settings),
      owner_uid_(::getuid()),
      owner_gid_(::getgid()) {}

FuseHost::~FuseHost() {
    unmount();
    destroy_session();
    close_abort_control();
}

NtStatus FuseHost::create_session() {
    const std::string name = utf8_from_utf16(params_.file_system_name);
    if (!is_plain_word(name)) {
        return NtStatus::InvalidDeviceRequest;
    }
    const std::string words[] = {"velmora", "-o", mount_options(name, params_.read_only_volume)};
    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    for (const auto& word : words) {
        fuse_opt_add_arg(&args, word.c_str());
    }
    fuse_ = fuse_new(&args, &fuse_operations_table(), sizeof(fuse_operations), this);
    fuse_opt_free_args(&args);
    return fuse_ != nullptr ? NtStatus::Success : NtStatus::InvalidDeviceRequest;
}

NtStatus FuseHost::mount(std::u16string_view mount_point) {
    const auto folder = drive_folder(settings_.mount_root, mount_point);
    if (!folder || mount_tried_) {
        return NtStatus::InvalidDeviceRequest;
    }
    std::lock_guard lock(mounting_mutex());
    if (const NtStatus status = claim_folder(*folder); status != NtStatus::Success) {
        return status;
    }
    mount_tried_ = true;
    const auto forget_folder = [this] {
        if (made_folder_) ::rmdir(folder_.c_str());
        made_folder_ = false;
    };
    if (fuse_mount(fuse_, folder_.c_str()) != 0) {
        forget_folder();
        return NtStatus::AccessDenied;
    }
    const auto entry = mount_on(folder_);
    if (!entry) {
        fuse_unmount(fuse_);
        forget_folder();
        return NtStatus::InvalidDeviceRequest;
    }
    device_ = entry->device;
    abort_control_ = open_fuse_abort_control(device_);
    mounted_ = true;
    live_drives().emplace(device_, folder_);
    return NtStatus::Success;
}

NtStatus FuseHost::claim_folder(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::create_directories(settings_.mount_root, error)) {
        std::filesystem::permissions(settings_.mount_root, std::filesystem::perms::owner_all,
                                     error);
    }
    const auto root = std::filesystem::canonical(settings_.mount_root, error);
    if (error) {
        return status_from_errno(error.value());
    }
    folder_ = root / folder.filename();
    const std::string subtype = utf8_from_utf16(params_.file_system_name);
    const std::string own_type = subtype.empty() ? "fuse" : "fuse." + subtype;
    if (const auto entry = mount_on(folder_)) {
        if (live_drives().contains(entry->device)) {
            return NtStatus::ObjectNameCollision;
        }
        // A drive of ours whose process died answers ENOTCONN; anything else holds the letter.
        struct stat ignored;
        const bool dead = ::stat(folder_.c_str(), &ignored) != 0 && errno == ENOTCONN;
        if (entry->fs_type != own_type || !dead || !detach_mount(folder_) || mount_on(folder_)) {
            return NtStatus::ObjectNameCollision;
        }
    }
    if (::mkdir(folder_.c_str(), 0700) == 0) {
        made_folder_ = true;
        return NtStatus::Success;
    }
    if (errno != EEXIST) {
        return status_from_errno(errno);
    }
    struct stat existing;
    if (::stat(folder_.c_str(), &existing) != 0 || !S_ISDIR(existing.st_mode)) {
        return NtStatus::ObjectNameCollision;
    }
    return NtStatus::Success;
}

void FuseHost::unmount() {
    if (!mounted_) {
        return;
    }
    mounted_ = false;
    const bool gone = detach_if_still(device_, folder_);
    {
        std::lock_guard lock(mounting_mutex());
        live_drives().erase(device_);
    }
    if (gone && made_folder_) {
        ::rmdir(folder_.c_str());
    }
}

void FuseHost::detach_all() {
    // Held on: the process ends right after, and no drive is mounted or let go meanwhile.
    mounting_mutex().lock();
    for (const auto& [device, folder] : live_drives()) {
        (void)detach_if_still(device, folder);
    }
}

NtStatus FuseHost::start() {
    if (!mounted_ || loop_.joinable()) {
        return NtStatus::InvalidDeviceRequest;
    }
    loop_ = std::thread([self = shared_from_this()] { self->run_loop(); });
    return NtStatus::Success;
}

void FuseHost::raise_read_ahead_once() {
    if (read_ahead_raised_.load(std::memory_order_relaxed) || read_ahead_raised_.exchange(true)) {
        return;
    }
    // Without root the drive keeps the kernel's value; reads stay correct, only smaller.
    (void)set_kernel_read_ahead(device_, kDriveReadAheadKib);
}

void FuseHost::run_loop() {
    // Ends when the connection does: the last handle of a detached mount closed, or an abort.
    serve_connection(*this, fuse_get_session(fuse_));
    std::lock_guard lock(loop_mutex_);
    loop_ended_ = true;
    loop_changed_.notify_all();
    if (orphaned_) {
        destroy_session();
    }
}

void FuseHost::stop() {
    // A callback waiting for its own loop to end would wait forever.
    assert(!CallbackGate::inside());
    unmount();
    if (!loop_.joinable()) {
        return;
    }
    if (!wait_for_loop_end(settings_.open_handle_wait) && abort_fuse_connection(abort_control_)) {
        wait_for_loop_end(kAbortedLoopWait);
    }
    close_abort_control();
    gate_.close();
    close_left_opens();
    std::unique_lock lock(loop_mutex_);
    if (loop_ended_) {
        lock.unlock();
        loop_.join();
        destroy_session();
        return;
    }
    orphaned_ = true;
    lock.unlock();
    loop_.detach();
}

bool FuseHost::wait_for_loop_end(std::chrono::milliseconds limit) {
    std::unique_lock lock(loop_mutex_);
    return loop_changed_.wait_for(lock, limit, [this] { return loop_ended_; });
}

// Their programs never closed them: Close without a Cleanup, so the file system can tell a cut
// off open from a closed one.
void FuseHost::close_left_opens() {
    for (auto& open : opens_.take_all()) {
        callbacks_.close(std::move(open->context));
    }
}

void FuseHost::close_abort_control() {
    if (abort_control_ >= 0) ::close(abort_control_);
    abort_control_ = -1;
}

void FuseHost::destroy_session() {
    if (fuse_ == nullptr) {
        return;
    }
    // fuse_unmount frees libfuse's copy of the mount point. It would unmount that path again
    // unless the connection is already gone, and the path may hold another drive by now.
    pollfd device{fuse_session_fd(fuse_get_session(fuse_)), 0, 0};
    if (device.fd >= 0 && ::poll(&device, 1, 0) == 1 && (device.revents & POLLERR) != 0) {
        fuse_unmount(fuse_);
    }
    fuse_destroy(fuse_);
    fuse_ = nullptr;
}

}  // namespace velmora::winfsp::detail
