#pragma once
// The clocks and the random source of the service commands (update, reports, ratings and
// promotions): the wall clock in whole Unix seconds (0 before 1970), the monotonic clock the
// promotions cache ages by, and random 64-bit numbers. AppState::service_sources holds the ones
// the commands read; the program keeps these defaults, the system's clocks and getrandom, and a
// test puts its own in place.
//
// Threads: the defaults may be called on any thread at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <velmora/app/unix_clock.hpp>

namespace velmora::app {

// A random 64-bit number from getrandom.
[[nodiscard]] std::uint64_t system_random_u64();

struct ServiceSources {
    std::function<std::uint64_t()> unix_secs = unix_now_secs;
    std::function<std::chrono::steady_clock::time_point()> monotonic =
        std::chrono::steady_clock::now;
    std::function<std::uint64_t()> random_u64 = system_random_u64;
};

}  // namespace velmora::app
