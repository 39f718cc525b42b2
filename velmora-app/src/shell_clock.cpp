#include <algorithm>
#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <velmora/app/shell_clock.hpp>

namespace velmora::app {
namespace {

constexpr auto kVirtualPoll = std::chrono::milliseconds(1);

std::atomic<bool> virtual_mode{false};
std::atomic<ShellClock::rep> virtual_ticks{0};
std::atomic<int> sleeping{0};
std::atomic<std::uint64_t> woken{0};

struct Sleeping {
    Sleeping() { sleeping.fetch_add(1); }
    ~Sleeping() {
        sleeping.fetch_sub(1);
        woken.fetch_add(1);
    }
    Sleeping(const Sleeping&) = delete;
    Sleeping& operator=(const Sleeping&) = delete;
};

ShellClock::time_point steady_now() noexcept {
    return ShellClock::time_point(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

ShellClock::time_point ShellClock::now() noexcept {
    if (!virtual_mode.load()) return steady_now();
    return time_point(duration(virtual_ticks.load()));
}

void ShellClock::use_virtual_time() noexcept {
    virtual_ticks.store(steady_now().time_since_epoch().count());
    virtual_mode.store(true);
}

void ShellClock::use_real_time() noexcept {
    virtual_mode.store(false);
}

void ShellClock::advance(duration step) noexcept {
    virtual_ticks.fetch_add(step.count());
}

bool ShellClock::virtual_time() noexcept {
    return virtual_mode.load();
}

int ShellClock::sleepers() noexcept {
    return sleeping.load();
}

std::uint64_t ShellClock::wakeups() noexcept {
    return woken.load();
}

ShellClock::duration ShellWaitTraits::to_wait_duration(ShellClock::duration left) {
    if (!ShellClock::virtual_time()) return left;
    return std::min<ShellClock::duration>(left, kVirtualPoll);
}

ShellClock::duration ShellWaitTraits::to_wait_duration(ShellClock::time_point expiry) {
    return to_wait_duration(expiry - ShellClock::now());
}

Task<void> shell_sleep(ShellClock::duration pause) {
    ShellTimer timer(co_await boost::asio::this_coro::executor, pause);
    const Sleeping counted;
    co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace velmora::app
