#include <atomic>
#include <velmora/storage/session_expiry.hpp>

namespace velmora::storage {
namespace {

std::atomic<bool> expired_flag{false};

}  // namespace

bool session_expired() {
    return expired_flag.load(std::memory_order_relaxed);
}

void set_session_expired(bool expired) {
    expired_flag.store(expired, std::memory_order_relaxed);
}

}  // namespace velmora::storage
