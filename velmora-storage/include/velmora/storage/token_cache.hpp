#pragma once
// TokenCache: the token slot of an OAuth back end, one access token and the instant of the
// monotonic clock at which it goes stale. Empty when built, filled by a refresh, emptied by
// forget() (on a 401 reply). A token whose expiry has come (now >= expiry) is stale and
// current() answers nothing for it, just as for an empty slot.
//
// Threads: every member may be called from any thread; the mutex is held only for the one
// lookup or update, never across a request. Concurrent refreshes each store; the last wins.

#include <chrono>
#include <memory>
#include <mutex>
#include <velmora/crypto/locked_text.hpp>

namespace velmora::storage {

class TokenCache {
  public:
    using Clock = std::chrono::steady_clock;

    // The cached token while now is before its expiry; null when empty or stale.
    [[nodiscard]] std::shared_ptr<const crypto::LockedText> current(Clock::time_point now) const;

    // Replaces whatever the slot held.
    void store(std::shared_ptr<const crypto::LockedText> token, Clock::time_point expiry);

    void forget();

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const crypto::LockedText> token_;  // guarded by mutex_
    Clock::time_point expiry_;                         // guarded by mutex_
};

}  // namespace velmora::storage
