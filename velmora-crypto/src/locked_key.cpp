#include <cassert>
#include <cstring>
#include <velmora/crypto/locked_key.hpp>

#include "locked_pages.hpp"
#include "secret_memory.hpp"

namespace velmora::crypto {

LockedKey::LockedKey(KeyView secret) : bytes_(allocate_pages(page_size())) {
    // Locked before the secret is written, so it never sits on a page that can be swapped.
    locked_ = lock_pages(bytes_, page_size());
    std::memcpy(bytes_, secret.data(), secret.size());
}

LockedKey::~LockedKey() {
    release();
}

LockedKey::LockedKey(LockedKey&& other) noexcept : bytes_(other.bytes_), locked_(other.locked_) {
    other.bytes_ = nullptr;
    other.locked_ = false;
}

LockedKey& LockedKey::operator=(LockedKey&& other) noexcept {
    if (this != &other) {
        release();
        bytes_ = other.bytes_;
        locked_ = other.locked_;
        other.bytes_ = nullptr;
        other.locked_ = false;
    }
    return *this;
}

KeyView LockedKey::view() const {
    assert(bytes_ != nullptr && "view() of a moved-from LockedKey");
    return KeyView(bytes_, KeyView::extent);
}

void LockedKey::release() noexcept {
    if (bytes_ == nullptr) {
        return;
    }
    wipe({bytes_, KeyView::extent});
    if (locked_) {
        unlock_pages(bytes_, page_size());
    }
    free_pages(bytes_, page_size());
    bytes_ = nullptr;
    locked_ = false;
}

LockedKey lock_secret_in_ram(KeyView secret) {
    return LockedKey(secret);
}

LockedKey lock_key_copy(KeyView key) {
    return LockedKey(key);
}

}  // namespace velmora::crypto
