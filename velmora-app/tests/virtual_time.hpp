#pragma once
// A shell clock in virtual time for one test: it starts at the steady clock's reading and moves
// only when the test advances it; a task waiting on it looks every millisecond of real time, so
// it wakes soon after the test moves past its due time. `sleeping` waits (real time) until tasks
// sleep on the clock; `advance_wakes` moves the clock and tells whether the sleepers it is due to
// wake woke within a short real wait.

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <thread>
#include <velmora/app/shell_clock.hpp>

namespace velmora::app::testing {

class VirtualClock final : public ShellClock {
  public:
    [[nodiscard]] time_point now() const override { return time_point(duration(ticks_.load())); }

    Task<void> sleep(duration pause) override {
        // Counted only once its due time is fixed, so an advance the test makes after seeing it
        // asleep counts toward it.
        const time_point due = now() + pause;
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        const Sleeping counted(*this);
        while (now() < due) {
            timer.expires_after(kPoll);
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
    }

    void sleep_until(time_point due) override {
        while (now() < due) std::this_thread::sleep_for(kPoll);
    }

    void advance(duration step) { ticks_.fetch_add(step.count()); }
    // Tasks inside sleep now, so a test advances only once they are waiting.
    [[nodiscard]] int sleepers() const { return sleeping_.load(); }
    // Sleeps ended so far, so a test knows its advance was seen.
    [[nodiscard]] std::uint64_t wakeups() const { return woken_.load(); }

    bool sleeping(int tasks = 1) const {
        return within(std::chrono::seconds(5), [this, tasks] { return sleepers() >= tasks; });
    }

    // `sleepers`: how many of the sleeping tasks this step is due to wake.
    bool advance_wakes(duration step, int sleepers = 1) {
        const std::uint64_t woken = wakeups();
        advance(step);
        return within(std::chrono::milliseconds(300), [this, woken, sleepers] {
            return wakeups() >= woken + static_cast<std::uint64_t>(sleepers);
        });
    }

  private:
    static constexpr auto kPoll = std::chrono::milliseconds(1);

    class Sleeping {
      public:
        explicit Sleeping(VirtualClock& clock) : clock_(clock) { clock_.sleeping_.fetch_add(1); }
        ~Sleeping() {
            clock_.sleeping_.fetch_sub(1);
            clock_.woken_.fetch_add(1);
        }
        Sleeping(const Sleeping&) = delete;
        Sleeping& operator=(const Sleeping&) = delete;

      private:
        VirtualClock& clock_;
    };

    template <class Condition>
    static bool within(std::chrono::milliseconds wait, Condition condition) {
        const auto give_up = std::chrono::steady_clock::now() + wait;
        while (!condition() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(kPoll);
        return condition();
    }

    std::atomic<duration::rep> ticks_{std::chrono::steady_clock::now().time_since_epoch().count()};
    std::atomic<int> sleeping_{0};
    std::atomic<std::uint64_t> woken_{0};
};

}  // namespace velmora::app::testing
