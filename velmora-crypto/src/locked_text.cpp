#include <cstring>
#include <velmora/crypto/locked_text.hpp>

#include "locked_pages.hpp"
#include "secret_memory.hpp"

namespace velmora::crypto {

LockedText::LockedText(std::string_view text) : size_(text.size()), capacity_(whole_pages(size_)) {
    auto* pages = allocate_pages(capacity_);
    // Locked before the text is written, so it never sits on a page that can be swapped.
    locked_ = lock_pages(pages, capacity_);
    std::memcpy(pages, text.data(), size_);
    bytes_ = reinterpret_cast<char*>(pages);
}

LockedText::~LockedText() {
    release();
}

LockedText::LockedText(LockedText&& other) noexcept
    : bytes_(other.bytes_), size_(other.size_), capacity_(other.capacity_), locked_(other.locked_) {
    other.bytes_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
    other.locked_ = false;
}

LockedText& LockedText::operator=(LockedText&& other) noexcept {
    if (this != &other) {
        release();
        bytes_ = other.bytes_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        locked_ = other.locked_;
        other.bytes_ = nullptr;
        other.size_ = 0;
        other.capacity_ = 0;
        other.locked_ = false;
    }
    return *this;
}

void LockedText::release() noexcept {
    if (bytes_ == nullptr) {
        return;
    }
    auto* pages = reinterpret_cast<std::uint8_t*>(bytes_);
    wipe({pages, size_});
    if (locked_) {
        unlock_pages(pages, capacity_);
    }
    free_pages(pages, capacity_);
    bytes_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    locked_ = false;
}

void wipe_copy(std::string& copy) {
    wipe({reinterpret_cast<std::uint8_t*>(copy.data()), copy.size()});
    copy.clear();
}

void wipe_copy(std::vector<std::uint8_t>& copy) {
    wipe(copy);
    copy.clear();
}

}  // namespace velmora::crypto
