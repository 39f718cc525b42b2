#pragma once
// ByteBuffer: a vector of bytes whose sizing leaves the new bytes as they lay in memory, for a
// buffer that is written whole right after it is sized (a decryption's or a decompression's
// output). A std::vector<std::uint8_t> writes zeros over every new byte first: over a cold read
// of chunks, a twentieth of the drive's processor time.
//
// Only the bytes the writer filled may be read: construct or resize one, then write it.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora {

// std::allocator, except that an element made without arguments is left uninitialised.
template <typename T>
class DefaultInitAllocator : public std::allocator<T> {
  public:
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };

    DefaultInitAllocator() = default;
    template <typename U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

    template <typename U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        std::construct_at(at, std::forward<Args>(args)...);
    }
};

using ByteBuffer = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

}  // namespace velmora
