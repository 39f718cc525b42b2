#include "fuse_read_answer.hpp"

#include <linux/fuse.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <vector>
#include <velmora/winfsp/held_read.hpp>

#include "fuse_host.hpp"

namespace velmora::winfsp::detail {
namespace {

// One reply, header and bytes (none with a failure) in a single write, as the device takes it. A
// reply the kernel finds no request for (interrupted meanwhile) needs nothing more; one it refuses
// otherwise is answered as a failure, so that the reader is never left waiting.
void send_reply(int device, std::uint64_t unique, int error, const HeldRead& held) {
    std::vector<iovec> parts;
    parts.reserve(held.pieces.size() + 1);
    fuse_out_header header{};
    header.unique = unique;
    header.error = error;
    header.len = static_cast<std::uint32_t>(sizeof header + held.size());
    parts.push_back({&header, sizeof header});
    for (const auto piece : held.pieces) {
        parts.push_back({const_cast<std::uint8_t*>(piece.data()), piece.size()});
    }
    if (::writev(device, parts.data(), static_cast<int>(parts.size())) >= 0 || errno == ENOENT ||
        error != 0) {
        return;
    }
    send_reply(device, unique, -EIO, {});
}

// The held bytes of the read, or the -errno of its failure.
int read_held(FuseHost& host, const fuse_read_in& request, HeldRead& held) {
    GatePass pass(host.gate());
    if (!pass.admitted()) {
        return -EIO;
    }
    host.raise_read_ahead_once();
    auto& open = *reinterpret_cast<HostOpen*>(request.fh);
    auto read = host.callbacks().read_held(*open.context, request.size, request.offset);
    if (!read) {
        return errno_from_status(read.error());
    }
    held = std::move(*read);
    return 0;
}

}  // namespace

bool answer_if_read(FuseHost& host, int device, std::span<const std::uint8_t> request) {
    fuse_in_header header{};
    if (request.size() < sizeof header) {
        return false;
    }
    std::memcpy(&header, request.data(), sizeof header);
    if (header.opcode != FUSE_READ) {
        return false;
    }
    fuse_read_in read{};
    HeldRead held;
    int error = -EIO;
    if (request.size() >= sizeof header + sizeof read) {
        std::memcpy(&read, request.data() + sizeof header, sizeof read);
        error = read_held(host, read, held);
    }
    send_reply(device, header.unique, error, held);
    return true;
}

}  // namespace velmora::winfsp::detail
