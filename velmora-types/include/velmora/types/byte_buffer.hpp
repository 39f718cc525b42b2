#pragma once
// ByteBuffer: a vector of the bytes of a plaintext, whose sizing leaves the new bytes as they lay
// in memory, for a buffer that is written whole right after it is sized (a decryption's or a
// decompression's output). A std::vector<std::uint8_t> writes zeros over every new byte first:
// over a cold read of chunks, a twentieth of the drive's processor time. Its memory is wiped as
// it is freed, all of it: a buffer opened into again holds the earlier plaintext's tail past its
// own size.
//
// Only the bytes the writer filled may be read: construct or resize one, then write it.

#include <string.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora {

// std::allocator, except that an element made without arguments is left uninitialised and the
// memory is wiped before it is freed.
template <typename T>
class PlaintextAllocator : public std::allocator<T> {
  public:
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = PlaintextAllocator<U>;
    };

    PlaintextAllocator() = default;
    template <typename U>
    PlaintextAllocator(const PlaintextAllocator<U>&) noexcept {}

    void deallocate(T* memory, std::size_t count) noexcept {
        ::explicit_bzero(memory, count * sizeof(T));
        std::allocator<T>::deallocate(memory, count);
    }

    template <typename U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        std::construct_at(at, std::forward<Args>(args)...);
    }
};

using ByteBuffer = std::vector<std::uint8_t, PlaintextAllocator<std::uint8_t>>;

}  // namespace velmora
