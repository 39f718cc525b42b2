#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>
#include <velmora/desktop/single_instance.hpp>

#include "instance_wire.hpp"

namespace velmora::desktop {
namespace {

constexpr auto kListenerWait = std::chrono::seconds(10);
constexpr auto kRetryPause = std::chrono::milliseconds(20);
// The running process answers once its main loop has handled the message.
constexpr timeval kAnswerWait{30, 0};

DesktopError failure(const std::string& what) {
    return DesktopError{"istanza unica: " + what};
}

DesktopError system_failure(const std::filesystem::path& path) {
    return failure(path.string() + ": " + std::strerror(errno));
}

std::expected<void, DesktopError> check_private_folder(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(system_failure(folder));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return std::unexpected(failure("cartella " + folder.string() + " non privata"));
    return {};
}

// The lock's descriptor when this process now holds it, -1 when another one does.
std::expected<int, DesktopError> try_instance_lock(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / kInstanceLockName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(system_failure(path));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    const int reason = errno;
    ::close(fd);
    if (reason == EWOULDBLOCK) return -1;
    errno = reason;
    return std::unexpected(system_failure(path));
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }

  private:
    int fd_;
};

enum class Delivery : std::uint8_t { Delivered, NoListener, Refused };

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// True for the acknowledgement, false for an end, an error or the answer wait running out.
bool acknowledged(int fd, int flags = 0) {
    unsigned char answer = 0;
    ssize_t got = 0;
    do {
        got = ::recv(fd, &answer, 1, flags);
    } while (got < 0 && errno == EINTR);
    return got == 1 && answer == kAcknowledgement;
}

void wait_for_close(int fd) {
    char byte = 0;
    ssize_t got = 0;
    do {
        got = ::recv(fd, &byte, 1, 0);
    } while (got > 0 || (got < 0 && errno == EINTR));
}

// The running process acts on a request only once its acknowledgement is through, and closes the
// connection once it has. Giving up, this side stops reading first: an acknowledgement either
// landed before that and is still read here, or fails at the running process, which then drops
// the request. Either way both sides agree on whether it is carried out.
Delivery answer_of_listener(int fd) {
    if (acknowledged(fd)) {
        wait_for_close(fd);
        return Delivery::Delivered;
    }
    ::shutdown(fd, SHUT_RD);
    return acknowledged(fd, MSG_DONTWAIT) ? Delivery::Delivered : Delivery::Refused;
}

std::expected<Delivery, DesktopError> deliver(const std::filesystem::path& folder,
                                              std::string_view wire) {
    const std::filesystem::path path = folder / kInstanceSocketName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!fits_socket_address(path))
        return std::unexpected(failure(path.string() + ": percorso troppo lungo"));
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return std::unexpected(system_failure(path));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
        0) {
        if (errno == ENOENT || errno == ECONNREFUSED) return Delivery::NoListener;
        return std::unexpected(system_failure(path));
    }
    (void)::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &kAnswerWait, sizeof(kAnswerWait));
    (void)::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &kAnswerWait, sizeof(kAnswerWait));
    if (!send_all(socket.get(), wire)) return Delivery::Refused;
    return answer_of_listener(socket.get());
}

// The message as sent; one the listener would refuse for its size is an error before anything
// is sent.
std::expected<std::string, DesktopError> outgoing(const InstanceMessage& message) {
    std::string wire = encode_instance_message(message);
    const std::size_t body = wire.size() - kWireHeaderBytes;
    if (body > kMaxInstanceMessageBytes) {
        return std::unexpected(failure("argomenti troppo lunghi (" + std::to_string(body) +
                                       " byte, al massimo " +
                                       std::to_string(kMaxInstanceMessageBytes) + ")"));
    }
    return wire;
}

DesktopError refused() {
    return failure("il processo in esecuzione non ha accettato la richiesta");
}

}  // namespace

std::expected<void, DesktopError> hand_over(const std::filesystem::path& folder,
                                            const InstanceMessage& message) {
    const auto wire = outgoing(message);
    if (!wire) return std::unexpected(wire.error());
    const auto delivery = deliver(folder, *wire);
    if (!delivery) return std::unexpected(delivery.error());
    if (*delivery != Delivery::Delivered) return std::unexpected(refused());
    return {};
}

std::expected<InstanceClaim, DesktopError> claim_single_instance(
    const std::filesystem::path& folder, const InstanceMessage& own,
    boost::asio::any_io_executor executor, InstanceHandler handler) {
    if (auto checked = check_private_folder(folder); !checked)
        return std::unexpected(checked.error());
    const auto deadline = std::chrono::steady_clock::now() + kListenerWait;
    for (;;) {
        const auto lock = try_instance_lock(folder);
        if (!lock) return std::unexpected(lock.error());
        if (*lock >= 0) {
            auto listener = InstanceListener::listen(std::move(executor), folder, *lock,
                                                     std::move(handler), ::geteuid());
            if (!listener) return std::unexpected(listener.error());
            return InstanceClaim{std::move(*listener)};
        }
        const auto wire = outgoing(own);
        if (!wire) return std::unexpected(wire.error());
        // The holder may not be listening yet, or may have just ended: try both again.
        const auto delivery = deliver(folder, *wire);
        if (!delivery) return std::unexpected(delivery.error());
        if (*delivery == Delivery::Delivered) return HandedOver{};
        if (*delivery == Delivery::Refused) return std::unexpected(refused());
        if (std::chrono::steady_clock::now() > deadline)
            return std::unexpected(failure("il processo in esecuzione non risponde"));
        std::this_thread::sleep_for(kRetryPause);
    }
}

std::vector<std::string> process_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    // Each argument ends with a zero byte.
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\0', start);
        arguments.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return arguments;
}

}  // namespace velmora::desktop
