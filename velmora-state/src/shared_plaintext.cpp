#include <string.h>

#include <algorithm>
#include <velmora/state/shared_plaintext.hpp>

namespace velmora::state {

SharedPlaintext::SharedPlaintext(std::vector<std::uint8_t> bytes)
    : buffer_(std::make_shared<const Buffer>(std::move(bytes))) {}

SharedPlaintext::Buffer::~Buffer() {
    ::explicit_bzero(bytes.data(), bytes.size());
}

bool SharedPlaintext::operator==(std::span<const std::uint8_t> other) const {
    return std::ranges::equal(bytes(), other);
}

}  // namespace velmora::state
