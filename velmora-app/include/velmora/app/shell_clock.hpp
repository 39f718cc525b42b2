#pragma once
// The clock of the shell's timers (the lock task's 2 s, the countdown's 1 s, the expiry watch's
// 5 s, the export grouping's 1.2 s, the sign-in's cloud limit). The object that owns a timer
// holds its clock (AppState::shell_clock, ShellRequests::clock); the program gives them the
// steady clock, a test a clock of its own that moves only when the test moves it.
//
// Any thread: now and a wait may run on several threads at once.

#include <chrono>
#include <velmora/types/task.hpp>

namespace velmora::app {

class ShellClock {
  public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    ShellClock() = default;
    ShellClock(const ShellClock&) = delete;
    ShellClock& operator=(const ShellClock&) = delete;
    virtual ~ShellClock() = default;

    [[nodiscard]] virtual time_point now() const = 0;
    // Waits `pause` on this clock, on the awaiting task's executor.
    [[nodiscard]] virtual Task<void> sleep(duration pause) = 0;
    // Blocks the calling thread until this clock reaches `due`.
    virtual void sleep_until(time_point due) = 0;
};

class SteadyShellClock final : public ShellClock {
  public:
    [[nodiscard]] time_point now() const override;
    [[nodiscard]] Task<void> sleep(duration pause) override;
    void sleep_until(time_point due) override;
};

}  // namespace velmora::app
