/*
 * Passes each call on to a FuseHost that it shares with the host's loop thread. The order is
 * create, set_mount_point, then start_dispatcher, which the host refuses while nothing is mounted.
 */
#include <fcntl.h>
#include <unistd.h>

#include <velmora/winfsp/file_system.hpp>

#include "fuse_host.hpp"

namespace velmora::winfsp {

std::expected<std::unique_ptr<FileSystem>, NtStatus> FileSystem::create(
    const VolumeParams& params, FileSystemInterface& callbacks, const HostSettings& settings) {
    // Shared ownership lets a loop thread that outlasts stop() keep the host alive after this
    // object is gone.
    auto host = std::make_shared<detail::FuseHost>(params, callbacks, settings);
    if (const NtStatus status = host->create_session(); status != NtStatus::Success) {
        return std::unexpected(status);
    }
    return std::unique_ptr<FileSystem>(new FileSystem(std::move(host)));
}

bool FileSystem::host_available() {
    const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) return false;
    ::close(device);
    return true;
}

void FileSystem::detach_every_drive() {
    // The host keeps its mounting lock afterwards, so a later mount would block forever.
    detail::FuseHost::detach_all();
}

FileSystem::FileSystem(std::shared_ptr<detail::FuseHost> host) : host_(std::move(host)) {}

FileSystem::~FileSystem() {
    host_->stop();
}

NtStatus FileSystem::set_mount_point(std::u16string_view mount_point) {
    return host_->mount(mount_point);
}

void FileSystem::remove_mount_point() {
    host_->unmount();
}

NtStatus FileSystem::start_dispatcher() {
    return host_->start();
}

void FileSystem::stop_dispatcher() {
    host_->stop();
}

}  // namespace velmora::winfsp
