#pragma once
// WipingAllocator: std::allocator that overwrites every block with zeros before it goes back,
// for the bridge's buffers and texts that hold what a page sends and receives (its passwords,
// the recovery key). A buffer that grows leaves no copy of its earlier bytes in freed memory.

#include <string.h>

#include <cstddef>
#include <memory>
#include <string>

namespace velmora::desktop {

template <class T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>& /*other*/) noexcept {}

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* block, std::size_t count) noexcept {
        explicit_bzero(static_cast<void*>(block), count * sizeof(T));
        std::allocator<T>().deallocate(block, count);
    }

    template <class U>
    bool operator==(const WipingAllocator<U>& /*other*/) const noexcept {
        return true;
    }
};

using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Overwrites the text with zeros, in a way the compiler keeps, and empties it.
inline void wipe_text(std::string& text) {
    explicit_bzero(text.data(), text.size());
    text.clear();
}

}  // namespace velmora::desktop
