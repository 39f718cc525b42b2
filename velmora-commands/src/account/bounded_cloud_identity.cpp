#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <memory>
#include <mutex>
#include <velmora/commands/account/bounded_cloud_identity.hpp>

namespace velmora::commands {
namespace {

using app::ShellClock;

// A time allowance that runs only while it is not paused. pause and resume come from the
// flow's task, the wait from its sibling, possibly on another thread of the runtime.
class PausableAllowance {
  public:
    PausableAllowance(ShellClock& clock, ShellClock::duration allowance)
        : clock_(clock), left_(allowance), running_since_(clock.now()) {}

    void pause() {
        const std::scoped_lock lock(mutex_);
        if (!running_since_) return;
        left_ -= clock_.now() - *running_since_;
        running_since_.reset();
    }

    void resume() {
        const std::scoped_lock lock(mutex_);
        if (!running_since_) running_since_ = clock_.now();
    }

    // Ends once the allowance has run out. A sleep never ends before the allowance could, so
    // each wake-up only has to look again.
    Task<void> run_out() {
        constexpr ShellClock::duration kPausedLook = std::chrono::milliseconds(50);
        for (;;) {
            const auto [running, left] = remaining();
            if (running && left <= ShellClock::duration::zero()) co_return;
            co_await clock_.sleep(running ? left : std::max(left, kPausedLook));
        }
    }

  private:
    std::pair<bool, ShellClock::duration> remaining() const {
        const std::scoped_lock lock(mutex_);
        if (!running_since_) return {false, left_};
        return {true, left_ - (clock_.now() - *running_since_)};
    }

    ShellClock& clock_;
    mutable std::mutex mutex_;
    ShellClock::duration left_;                            // guarded by mutex_
    std::optional<ShellClock::time_point> running_since_;  // guarded by mutex_; none: paused
};

}  // namespace

Task<std::optional<std::expected<bool, std::string>>> establish_within(
    app::Session& session, std::string_view base_url, std::string_view email,
    std::string_view password, app::CloudIdentityOptions options, ShellClock& clock,
    ShellClock::duration limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    const auto allowance = std::make_shared<PausableAllowance>(clock, limit);
    options.on_second_factor =
        [allowance, caller = std::move(options.on_second_factor)](bool at_authenticator) {
            if (at_authenticator) {
                allowance->pause();
            } else {
                allowance->resume();
            }
            if (caller) caller(at_authenticator);
        };
    auto outcome = co_await (
        app::establish_cloud_identity(session, base_url, email, password, std::move(options)) ||
        allowance->run_out());
    if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
    co_return std::nullopt;
}

}  // namespace velmora::commands
