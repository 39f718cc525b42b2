#include "terminal_password.hpp"

#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace velmora::app {
namespace {

constexpr std::size_t kLongestPassword = 1024;

// One line from the descriptor, without its line end, read into a buffer that is wiped
// afterwards; none when nothing came before the end of input or the line is too long.
std::optional<crypto::LockedText> read_line(int fd) {
    char buffer[kLongestPassword];
    std::size_t length = 0;
    bool any = false;
    bool too_long = false;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') {
        any = true;
        if (length == sizeof buffer) too_long = true;
        if (!too_long) buffer[length++] = c;
    }
    any = any || c == '\n';
    if (length > 0 && buffer[length - 1] == '\r') --length;
    std::optional<crypto::LockedText> line;
    if (any && !too_long) line.emplace(std::string_view(buffer, length));
    ::explicit_bzero(buffer, sizeof buffer);
    return line;
}

}  // namespace

std::optional<crypto::LockedText> read_password(std::string_view prompt) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) {
        std::fprintf(stderr, "%.*s", static_cast<int>(prompt.size()), prompt.data());
        return read_line(STDIN_FILENO);
    }
    static_cast<void>(::write(tty, prompt.data(), prompt.size()));
    termios saved{};
    const bool has_modes = ::tcgetattr(tty, &saved) == 0;
    if (has_modes) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    auto line = read_line(tty);
    if (has_modes) ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    return line;
}

}  // namespace velmora::app
