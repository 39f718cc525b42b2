#pragma once
// The clocks and the random source of the service commands (update, reports, ratings and
// promotions): the wall clock in whole Unix seconds (0 before 1970), the monotonic clock the
// promotions cache ages by, and random 64-bit numbers from getrandom. Tests put their own in
// place with ScopedServiceSources; the commands read whichever is in place when they run.
//
// Threads: any thread may read; a ScopedServiceSources is made and ended by one test thread
// while no command of the test still runs.

#include <chrono>
#include <cstdint>
#include <functional>

namespace velmora::commands {

struct ServiceSources {
    std::function<std::uint64_t()> unix_secs;
    std::function<std::chrono::steady_clock::time_point()> monotonic;
    std::function<std::uint64_t()> random_u64;
};

[[nodiscard]] std::uint64_t service_unix_secs();
[[nodiscard]] std::chrono::steady_clock::time_point service_monotonic_now();
[[nodiscard]] std::uint64_t service_random_u64();

// While it lives, its sources replace the product's; an empty function keeps the product's one.
class ScopedServiceSources {
  public:
    explicit ScopedServiceSources(ServiceSources sources);
    ~ScopedServiceSources();
    ScopedServiceSources(const ScopedServiceSources&) = delete;
    ScopedServiceSources& operator=(const ScopedServiceSources&) = delete;

  private:
    ServiceSources previous_;
};

}  // namespace velmora::commands
