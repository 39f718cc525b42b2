/*
 * Backs the shell's waits with the steady clock, so a change of the system time neither shortens
 * nor stretches them: sleep suspends a coroutine, while sleep_until blocks the calling thread.
 */
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>
#include <velmora/app/shell_clock.hpp>

namespace velmora::app {

ShellClock::time_point SteadyShellClock::now() const {
    return std::chrono::steady_clock::now();
}

Task<void> SteadyShellClock::sleep(duration pause) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, pause);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

void SteadyShellClock::sleep_until(time_point due) {
    std::this_thread::sleep_until(due);
}

}  // namespace velmora::app
