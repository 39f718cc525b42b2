#include <atomic>
#include <velmora/storage/session_expiry.hpp>

namespace velmora::storage {
namespace {

std::atomic<bool> expired_flag{false};
std::atomic<std::uint64_t> expiry_seconds{0};

}  // namespace

bool session_expired() {
    return expired_flag.load(std::memory_order_relaxed);
}

void set_session_expired(bool expired) {
    expired_flag.store(expired, std::memory_order_relaxed);
}

void mark_session_expired() {
    set_session_expired(true);
}

void reset_session_state() {
    set_session_expired(false);
    set_session_expiry(0);
}

void set_session_expiry(std::uint64_t unix_seconds) {
    expiry_seconds.store(unix_seconds, std::memory_order_relaxed);
}

std::optional<std::uint64_t> session_expiry() {
    const std::uint64_t seconds = expiry_seconds.load(std::memory_order_relaxed);
    if (seconds == 0) return std::nullopt;
    return seconds;
}

}  // namespace velmora::storage
