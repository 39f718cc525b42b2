#include <velmora/storage/token_cache.hpp>

namespace velmora::storage {

std::shared_ptr<const crypto::LockedText> TokenCache::current(Clock::time_point now) const {
    const std::lock_guard lock(mutex_);
    if (token_ && now < expiry_) return token_;
    return nullptr;
}

void TokenCache::store(std::shared_ptr<const crypto::LockedText> token, Clock::time_point expiry) {
    const std::lock_guard lock(mutex_);
    token_ = std::move(token);
    expiry_ = expiry;
}

void TokenCache::forget() {
    const std::lock_guard lock(mutex_);
    token_.reset();
}

}  // namespace velmora::storage
