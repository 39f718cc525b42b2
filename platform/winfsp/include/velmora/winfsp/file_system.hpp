#pragma once
// FileSystem: one drive, served over FUSE (WinFsp's file-system object). Its life follows
// WinFsp's: create it with the volume parameters and the callbacks, set the mount point, start
// the dispatcher; at the end remove the mount point, stop the dispatcher and destroy it (the
// destructor does whatever of these is left).
//
// The mount point is a drive letter "X:", shown as the folder X under the mount root
// (mount_root.hpp); the folder is made when missing and removed again when this object made it.
// A folder that already holds a mount answers ObjectNameCollision, as a drive letter in use
// does; a dead mount of this same file system type (its process was killed) is cleared away
// first. Only the mounting user may enter the drive.
//
// The host only translates: each POSIX request becomes the callbacks a Windows program's
// request would cause, and each status its errno (errno_from_status). It answers path requests
// with a short open of its own (Open ... Close); unlink and rmdir are such an open marked for
// deletion (rmdir only when the listing is empty), so the name goes at once while handles
// still open on it keep working, fstat included: libfuse reaches such a file by a hidden name
// (".fuse_hidden" and 16 hexadecimal digits), which the host keeps for itself. Cleanup comes
// at the first close(2) of an open after a change (FUSE's flush, which the closing program
// waits for), Close when the kernel releases the open.
//
// Threads: the callbacks run on the host's loop threads, started by start_dispatcher. Every
// other member is called from one thread at a time, never from inside a callback.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>
#include <velmora/winfsp/file_system_interface.hpp>
#include <velmora/winfsp/ntstatus.hpp>
#include <velmora/winfsp/volume_params.hpp>

namespace velmora::winfsp {

namespace detail {
class FuseHost;
}

struct HostSettings {
    std::filesystem::path mount_root;
    // How long stop_dispatcher lets programs close what they still hold open on the drive
    // before it cuts their handles off.
    std::chrono::milliseconds open_handle_wait{5000};
};

class FileSystem {
  public:
    // The callbacks must outlive the object. InvalidDeviceRequest when FUSE cannot be set up or
    // the file system name is not a plain word (letters, digits, '.', '_', '-').
    [[nodiscard]] static std::expected<std::unique_ptr<FileSystem>, NtStatus> create(
        const VolumeParams& params, FileSystemInterface& callbacks, const HostSettings& settings);

    // Whether drives can be served here at all: the FUSE device opens for reading and writing.
    [[nodiscard]] static bool host_available();

    // For a process about to end at once, past its drives' own way down: every drive this
    // process has mounted is taken off its folder now (lazily: what programs hold open on it
    // fails once the process is gone), so that none is left behind as a dead mount. Any thread,
    // also beside the drives' own unmounts; nothing else of the drives is done, and no drive of
    // the process is mounted or let go any more afterwards: call it last.
    static void detach_every_drive();

    ~FileSystem();
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    // Mounts the drive (once per object). ObjectNameCollision: the letter is in use;
    // AccessDenied: this process may not mount; InvalidDeviceRequest: not a drive letter, or a
    // second call.
    [[nodiscard]] NtStatus set_mount_point(std::u16string_view mount_point);

    // Takes the drive away: no new open reaches it. Handles still open keep working until
    // stop_dispatcher.
    void remove_mount_point();

    // Starts answering requests. InvalidDeviceRequest without a mount point or when started.
    [[nodiscard]] NtStatus start_dispatcher();

    // Removes the mount point when still set, waits up to open_handle_wait for the programs to
    // close their handles, then cuts off those still open: their context gets its Close here,
    // without a Cleanup since no program closed it, and further requests on them fail. Returns
    // when no callback runs any more.
    void stop_dispatcher();

  private:
    explicit FileSystem(std::shared_ptr<detail::FuseHost> host);

    std::shared_ptr<detail::FuseHost> host_;
};

}  // namespace velmora::winfsp
