/*
 * Checks that a requested session lock signs out once, can be withdrawn, and waits for a copy in
 * progress. The base fixture supplies a signed-in state, two thread pools and ports that record
 * the events sent. The derived fixture adds a virtual clock and a disk being written to, and
 * requests the lock in its constructor, so its tests begin with the lock task already under way.
 * Results are read only once that task is over, after a join or a future's get.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <mutex>
#include <string>
#include <vector>
#include <velmora/app/mount_activity.hpp>
#include <velmora/app/session_lock.hpp>

#include "virtual_time.hpp"
#include "writing_disk.hpp"

namespace velmora::app {
namespace {

class SessionLockTest : public ::testing::Test {
  protected:
    SessionLockTest() {
        // A key in the session is what counts as signed in here; the lock has to clear it.
        state->session.session.user_key =
            std::make_shared<const crypto::LockedKey>(crypto::SymKey{3});
    }

    ShellPorts ports() {
        return {.emit =
                    [this](std::string_view event, const nlohmann::json&) {
                        // The event may be sent from a pool thread, so the list is guarded while
                        // tasks run.
                        const std::lock_guard lock(events_mutex);
                        events.emplace_back(event);
                    },
                .runtime = runtime.get_executor(),
                .blocking_pool = blocking.get_executor()};
    }

    bool signed_in() { return state->session.session.user_key != nullptr; }

    boost::asio::thread_pool runtime{2};
    boost::asio::thread_pool blocking{1};
    std::shared_ptr<AppState> state = new_app_state("config.json", Session{});
    std::mutex events_mutex;
    std::vector<std::string> events;  // guarded by events_mutex
};

TEST_F(SessionLockTest, TwoRequestsSignOutOnceAndSendOneEvent) {
    request_session_lock(state, ports());
    request_session_lock(state, ports());
    // Waits until the pool has no work left, so both requests are finished before the checks.
    runtime.join();
    EXPECT_FALSE(signed_in());
    EXPECT_FALSE(state->lock_requested);
    EXPECT_EQ(events, std::vector<std::string>{"sessione-bloccata"});
}

// Showing the window clears the request before the task looks at it.
TEST_F(SessionLockTest, ACancelledRequestLocksNothing) {
    state->lock_requested = false;
    boost::asio::co_spawn(runtime, session_lock_task(state, ports()), boost::asio::use_future)
        .get();
    EXPECT_TRUE(signed_in());
    EXPECT_TRUE(events.empty());
}

using namespace std::chrono_literals;
using testing::VirtualTime;

// The same on the shell's virtual clock, with a disk being copied to.
class SessionLockDuringACopyTest : public SessionLockTest {
  protected:
    SessionLockDuringACopyTest() {
        // The write comes before the request, so the task's first look finds a copy in progress
        // and goes to sleep.
        disk.write(copy);
        request_session_lock(state, ports());
    }
    // The task uses the clock, the disk and the event list, so the pool is joined while they still
    // exist. Clearing the request first makes a woken task end without locking.
    ~SessionLockDuringACopyTest() override {
        state->lock_requested = false;
        ShellClock::use_real_time();  // a task still waiting wakes and ends
        runtime.join();
    }

    void end_copy() {
        disk.close(copy);
        disk.wait_until_quiet();
    }

    VirtualTime clock;
    testing::WritingDisk disk{*state};
    std::uint64_t copy = disk.open("/copia.bin");
};

TEST_F(SessionLockDuringACopyTest, TheLockWaitsForTheCopyLookingAgainEveryTwoSeconds) {
    for (int look = 0; look < 3; ++look) {
        ASSERT_TRUE(VirtualTime::sleeping());
        EXPECT_FALSE(VirtualTime::advance_wakes(1s)) << look;
        // One second wakes nothing, the second one does. The write in between keeps the copy fresh
        // for the coming look, so three rounds pass six virtual seconds without a lock.
        disk.write(copy);
        EXPECT_TRUE(VirtualTime::advance_wakes(1s)) << look;
    }
    EXPECT_TRUE(signed_in());
    end_copy();
    ASSERT_TRUE(VirtualTime::sleeping());
    // The last look began a new wait, so the end of the copy is noticed only after a full two
    // seconds.
    EXPECT_TRUE(VirtualTime::advance_wakes(2s));
    runtime.join();
    EXPECT_FALSE(signed_in());
    EXPECT_EQ(count_copies_in_progress(*state), 0u) << "the disk was unmounted";
    EXPECT_TRUE(state->mounts.with([](const auto& mounts) { return mounts.empty(); }));
    EXPECT_EQ(events, std::vector<std::string>{"sessione-bloccata"});
}

// Showing the window clears the request while the task waits.
TEST_F(SessionLockDuringACopyTest, ACancelWhileTheLockWaitsLocksNothing) {
    ASSERT_TRUE(VirtualTime::sleeping());
    state->lock_requested = false;
    // With the copy ended, the withdrawn request is the only thing left that keeps the session
    // open.
    end_copy();
    EXPECT_TRUE(VirtualTime::advance_wakes(2s));
    runtime.join();
    EXPECT_TRUE(signed_in());
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace velmora::app
