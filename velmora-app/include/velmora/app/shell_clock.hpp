#pragma once
// The clock of the shell's timers (the lock task's 2 s, the countdown's 1 s, the expiry watch's
// 5 s). It reads the steady clock until a test switches it to virtual time, which moves only
// when the test advances it; a timer waiting in virtual time looks at the clock every
// millisecond of real time, so it fires soon after the test moves past its expiry.
//
// The switch is process-wide: a test that uses virtual time sets it in its fixture and puts the
// real clock back at its end.

#include <boost/asio/basic_waitable_timer.hpp>
#include <chrono>
#include <cstdint>
#include <velmora/types/task.hpp>

namespace velmora::app {

struct ShellClock {
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ShellClock>;
    static constexpr bool is_steady = true;

    [[nodiscard]] static time_point now() noexcept;

    static void use_virtual_time() noexcept;
    static void use_real_time() noexcept;
    static void advance(duration step) noexcept;
    [[nodiscard]] static bool virtual_time() noexcept;
    // Tasks inside shell_sleep now, so a test advances only once they are waiting.
    [[nodiscard]] static int sleepers() noexcept;
    // Sleeps ended so far, so a test knows its advance was seen.
    [[nodiscard]] static std::uint64_t wakeups() noexcept;
};

struct ShellWaitTraits {
    [[nodiscard]] static ShellClock::duration to_wait_duration(ShellClock::duration left);
    [[nodiscard]] static ShellClock::duration to_wait_duration(ShellClock::time_point expiry);
};

using ShellTimer = boost::asio::basic_waitable_timer<ShellClock, ShellWaitTraits>;

// Waits `pause` on the shell's clock, on the awaiting task's executor.
[[nodiscard]] Task<void> shell_sleep(ShellClock::duration pause);

}  // namespace velmora::app
