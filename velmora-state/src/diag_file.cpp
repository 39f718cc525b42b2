/*
 * Appends diagnostic lines to a log file, moving a full log aside first and flattening each
 * message to one line. File failures are swallowed: the caller gets no error and the line is lost.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <velmora/state/diag_file.hpp>

namespace velmora::state {

namespace {

void rotate_if_full(const std::filesystem::path& log) {
    struct stat info {};
    if (::stat(log.c_str(), &info) != 0) return;
    // The size is checked before the write, so one line can still take the log past the limit.
    if (static_cast<std::uint64_t>(info.st_size) < kDiagRotationBytes) return;
    const std::filesystem::path rotated = rotated_log_path(log);
    ::unlink(rotated.c_str());
    if (::rename(log.c_str(), rotated.c_str()) == 0) return;
    // A log that cannot be moved aside restarts empty rather than growing without end.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        // A write cut off by a signal is retried; any other failure drops the rest of the line.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

bool is_line_break(char c) {
    return c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string one_log_line(std::string_view bytes) {
    // The longer ending is tested first; otherwise the \r of \r\n would turn into a space. For
    // example, a\nb\r\n becomes a b\r\n.
    const std::string_view end = bytes.ends_with("\r\n") ? "\r\n"
                                 : bytes.ends_with('\n') ? "\n"
                                                         : "";
    std::string line(bytes.substr(0, bytes.size() - end.size()));
    std::ranges::replace_if(line, is_line_break, ' ');
    line += end;
    return line;
}

std::filesystem::path rotated_log_path(const std::filesystem::path& log) {
    return std::filesystem::path(log.native() + ".1");
}

void diag_file_append(const std::filesystem::path& log, std::string_view bytes) {
    rotate_if_full(log);
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    write_all(fd, one_log_line(bytes));
    ::close(fd);
}

}  // namespace velmora::state
