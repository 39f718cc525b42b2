#pragma once
// A file or folder made unchangeable for one test: a folder whose entries cannot be added,
// removed or renamed, a file that cannot be written or removed, even by root. As root it gets
// the immutable attribute; otherwise its write permissions are taken away. Each refusal then
// fails with expected_error(). Everything is put back at the end.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace velmora::commands::testing {

class UnchangeablePath {
  public:
    explicit UnchangeablePath(std::filesystem::path path) : path_(std::move(path)) {
        as_root_ = ::geteuid() == 0;
        made_ = as_root_ ? set_immutable(true) : change_mode(false);
    }
    ~UnchangeablePath() {
        if (made_) (void)(as_root_ ? set_immutable(false) : change_mode(true));
    }
    UnchangeablePath(const UnchangeablePath&) = delete;
    UnchangeablePath& operator=(const UnchangeablePath&) = delete;

    // False where this process may not make it unchangeable; the test then skips.
    [[nodiscard]] bool made() const { return made_; }
    // The text of the error a refused change gives.
    [[nodiscard]] std::string expected_error() const {
        return std::generic_category().message(refusal());
    }
    // That text as the commands that name the system's error number answer it.
    [[nodiscard]] std::string expected_os_error() const {
        return expected_error() + " (os error " + std::to_string(refusal()) + ")";
    }

  private:
    [[nodiscard]] int refusal() const { return as_root_ ? EPERM : EACCES; }
    bool set_immutable(bool on) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
    bool change_mode(bool writable) const {
        const bool folder = std::filesystem::is_directory(path_);
        const mode_t mode = folder ? (writable ? 0700 : 0500) : (writable ? 0600 : 0400);
        return ::chmod(path_.c_str(), mode) == 0;
    }

    std::filesystem::path path_;
    bool as_root_ = false;
    bool made_ = false;
};

}  // namespace velmora::commands::testing
