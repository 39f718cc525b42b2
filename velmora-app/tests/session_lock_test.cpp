/*
 * Checks the task that locks the session: if the request still stands when it looks, it drops the
 * key, unmounts the disks and sends one sessione-bloccata event. While a disk is being copied to,
 * it sleeps and looks again. The tests pick the executors through ShellPorts: an io_context run by
 * hand fixes the order of steps, while the thread pools let the task run on its own. The second
 * fixture adds a virtual clock and a copy in progress.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <velmora/app/mount_activity.hpp>
#include <velmora/app/session_lock.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "virtual_time.hpp"
#include "writing_disk.hpp"

namespace velmora::app::session_lock_test {
namespace {

class SessionLockTest : public ::testing::Test {
  protected:
    SessionLockTest() {
        // Set without the session lock, as no task runs yet.
        state->session.session.user_key =
            std::make_shared<const crypto::LockedKey>(crypto::SymKey{3});
    }

    // The recorder keeps the event's name and drops its payload. It may be called from a pool
    // thread, hence the mutex. The ports hold a pointer to the fixture, so no task may emit after
    // it is gone.
    ShellPorts ports() {
        return {.emit =
                    [this](std::string_view event, const nlohmann::json&) {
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

// Both requests come before either task runs: the second task finds the flag consumed.
TEST_F(SessionLockTest, TwoRequestsSignOutOnceAndSendOneEvent) {
    // Nothing queued here runs before io.run(). On the thread pool the first task could be over
    // before the second request is made.
    boost::asio::io_context io;
    ShellPorts queued = ports();
    queued.runtime = io.get_executor();
    request_session_lock(state, queued);
    request_session_lock(state, queued);
    io.run();
    EXPECT_FALSE(signed_in());
    EXPECT_FALSE(state->lock_requested);
    EXPECT_EQ(events, std::vector<std::string>{"sessione-bloccata"});
}

// Showing the window clears the request before the task looks at it.
TEST_F(SessionLockTest, ACancelledRequestLocksNothing) {
    state->lock_requested = false;
    // Spawned directly, not through request_session_lock, so the flag is sure to be clear before
    // the task looks. get() waits for its end.
    boost::asio::co_spawn(runtime, session_lock_task(state, ports()), boost::asio::use_future)
        .get();
    EXPECT_TRUE(signed_in());
    EXPECT_TRUE(events.empty());
}

// The unmount work never runs (the blocking pool has stopped): the keys are gone all the same,
// so the page is told, and the failure is logged.
TEST_F(SessionLockTest, AFailedUnmountStillSendsTheEventAndLogsTheFailure) {
    storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    const auto log = folder.path() / "diag.log";
    env.set("VELMORA_DIAG_FILE", log.string());
    // A mounted disk gives the task something to unmount.
    state->mounts.with([](auto& mounts) {
        mounts[{"locale", "Disco"}] = std::make_shared<mount::MountHandle>();
    });
    // Held in an optional so that the pool can be destroyed halfway through the test.
    std::optional<boost::asio::thread_pool> stopped(std::in_place, 1);
    stopped->stop();
    ShellPorts failing = ports();
    failing.blocking_pool = stopped->get_executor();
    boost::asio::io_context io;
    failing.runtime = io.get_executor();

    state->lock_requested = true;
    auto done =
        boost::asio::co_spawn(io, session_lock_task(state, failing), boost::asio::use_future);
    io.poll();  // the unmount work reaches the stopped pool
    // Destroying the pool discards the queued work without running it; the waiting task then
    // resumes in io.run() and logs the work as cancelled.
    stopped.reset();
    io.run();
    done.get();

    EXPECT_FALSE(signed_in());
    EXPECT_EQ(events, std::vector<std::string>{"sessione-bloccata"});
    std::ifstream file(log);
    std::ostringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "[timing] chiusura.blocco fallito (lavoro annullato)\n");
}

using namespace std::chrono_literals;
using testing::VirtualClock;

// The same on the shell's virtual clock, with a disk being copied to.
class SessionLockDuringACopyTest : public SessionLockTest {
  protected:
    // The clock and the copy come before the request, because the task may start at once on the
    // pool: it must sleep on virtual time and find the copy in progress.
    SessionLockDuringACopyTest() {
        state->shell_clock = clock;
        disk.write(copy);
        request_session_lock(state, ports());
    }
    // The flag is cleared before time moves, so a woken task locks nothing. The join then keeps it
    // from outliving the clock and the disk.
    ~SessionLockDuringACopyTest() override {
        state->lock_requested = false;
        clock->advance(1h);  // a task still waiting wakes and ends
        runtime.join();
    }

    // Waits for the disk to be quiet, or the next look could still count the copy.
    void end_copy() {
        disk.close(copy);
        disk.wait_until_quiet();
    }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    testing::WritingDisk disk{*state};
    std::uint64_t copy = disk.open("/copia.bin");
};

TEST_F(SessionLockDuringACopyTest, TheLockWaitsForTheCopyLookingAgainEveryTwoSeconds) {
    // Each look takes two steps of 1 s: the first must wake nobody, the second wakes the task. The
    // write in between keeps the copy in progress, so after three looks, 6 s, the user is still
    // signed in.
    for (int look = 0; look < 3; ++look) {
        ASSERT_TRUE(clock->sleeping());
        EXPECT_FALSE(clock->advance_wakes(1s)) << look;
        disk.write(copy);
        EXPECT_TRUE(clock->advance_wakes(1s)) << look;
    }
    EXPECT_TRUE(signed_in());
    end_copy();
    ASSERT_TRUE(clock->sleeping());
    EXPECT_TRUE(clock->advance_wakes(2s));
    // After the join the task has ended, so its results can be read without locks.
    runtime.join();
    EXPECT_FALSE(signed_in());
    EXPECT_EQ(count_copies_in_progress(*state), 0u) << "the disk was unmounted";
    EXPECT_TRUE(state->mounts.with([](const auto& mounts) { return mounts.empty(); }));
    EXPECT_EQ(events, std::vector<std::string>{"sessione-bloccata"});
}

// Showing the window clears the request while the task waits.
TEST_F(SessionLockDuringACopyTest, ACancelWhileTheLockWaitsLocksNothing) {
    // The task has seen the copy and sleeps, so the cancel falls within the wait.
    ASSERT_TRUE(clock->sleeping());
    state->lock_requested = false;
    end_copy();
    // The copy is over by now; only the cleared flag keeps the session.
    EXPECT_TRUE(clock->advance_wakes(2s));
    runtime.join();
    EXPECT_TRUE(signed_in());
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace velmora::app::session_lock_test
