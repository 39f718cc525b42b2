#pragma once
// The shell's clock in virtual time for one test: switched on at construction and back to real
// time at the end, so tasks still sleeping then wake within their real pause. `sleeping` waits
// (real time) until tasks sleep on the clock; `advance_wakes` moves the clock and tells whether
// the sleepers it is due to wake woke within a short real wait.

#include <chrono>
#include <thread>
#include <velmora/app/shell_clock.hpp>

namespace velmora::app::testing {

class VirtualTime {
  public:
    VirtualTime() { ShellClock::use_virtual_time(); }
    ~VirtualTime() { ShellClock::use_real_time(); }
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;

    static bool sleeping(int tasks = 1) {
        return within(std::chrono::seconds(5), [tasks] { return ShellClock::sleepers() >= tasks; });
    }

    // `sleepers`: how many of the sleeping tasks this step is due to wake.
    static bool advance_wakes(ShellClock::duration step, int sleepers = 1) {
        const std::uint64_t woken = ShellClock::wakeups();
        ShellClock::advance(step);
        return within(std::chrono::milliseconds(300), [woken, sleepers] {
            return ShellClock::wakeups() >= woken + static_cast<std::uint64_t>(sleepers);
        });
    }

  private:
    template <class Condition>
    static bool within(std::chrono::milliseconds wait, Condition condition) {
        const auto give_up = std::chrono::steady_clock::now() + wait;
        while (!condition() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return condition();
    }
};

}  // namespace velmora::app::testing
