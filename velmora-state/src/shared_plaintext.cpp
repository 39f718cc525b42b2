/*
 * Holds plaintext bytes in a buffer shared by all copies; when the last copy goes, the buffer
 * returns to the plaintext pool for reuse.
 */
#include <algorithm>
#include <cassert>
#include <velmora/state/plaintext_buffers.hpp>
#include <velmora/state/shared_plaintext.hpp>

namespace velmora::state {

SharedPlaintext::SharedPlaintext(ByteBuffer bytes) : SharedPlaintext(std::move(bytes), 0) {}

SharedPlaintext::SharedPlaintext(ByteBuffer buffer, std::size_t first)
    : buffer_(std::make_shared<const Buffer>(std::move(buffer), first)) {
    // Checks the stored buffer, since the parameter has been moved from. `first` may equal the
    // size.
    assert(first <= buffer_->bytes.size());
}

SharedPlaintext::Buffer::~Buffer() {
    plaintext_buffers().give_back(std::move(bytes));
}

bool SharedPlaintext::operator==(std::span<const std::uint8_t> other) const {
    return std::ranges::equal(bytes(), other);
}

}  // namespace velmora::state
