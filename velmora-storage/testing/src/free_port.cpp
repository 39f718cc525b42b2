#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <velmora/storage/testing/free_port.hpp>

namespace velmora::storage::testing {
namespace {

constexpr unsigned kLowest = 10000;
constexpr int kTries = 100;

// The first port the system hands out.
unsigned first_handed_out_port() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned first = 32768;
    range >> first;
    return first;
}

}  // namespace

bool port_free(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

unsigned short free_port() {
    const unsigned end = first_handed_out_port();
    if (end <= kLowest) return 0;
    std::random_device seed;
    std::uniform_int_distribution<unsigned> pick(kLowest, end - 1);
    for (int tries = 0; tries < kTries; ++tries) {
        const auto port = static_cast<unsigned short>(pick(seed));
        if (port_free(port)) return port;
    }
    return 0;
}

}  // namespace velmora::storage::testing
