/*
 * Gives the wall-clock time as whole seconds since 1970, with earlier times held at 0.
 */
#include <chrono>
#include <velmora/app/unix_clock.hpp>

namespace velmora::app {

std::uint64_t unix_now_secs() {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

}  // namespace velmora::app
