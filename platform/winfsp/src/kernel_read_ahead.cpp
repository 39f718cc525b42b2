/*
 * Writes the read-ahead size as decimal text to the sysfs entry named after the device number:
 * device 0:52 has /sys/class/bdi/0:52/read_ahead_kb.
 */
#include "kernel_read_ahead.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

namespace velmora::winfsp::detail {

bool set_kernel_read_ahead(dev_t device, unsigned kib) {
    const std::string entry = "/sys/class/bdi/" + std::to_string(major(device)) + ":" +
                              std::to_string(minor(device)) + "/read_ahead_kb";
    const int fd = ::open(entry.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string value = std::to_string(kib);
    // sysfs takes each write as a whole value, so a short one counts as failure.
    const bool written =
        ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    ::close(fd);
    return written;
}

}  // namespace velmora::winfsp::detail
