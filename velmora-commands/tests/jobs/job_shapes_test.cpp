/*
 * Runs two job wrappers on real thread pools: one hosts a coroutine on a runtime built for it, the
 * other calls a plain function. Each test spawns the job's task on one pool, passes the other
 * pool's executor for the work, and blocks on a future until the result is there. Failures are
 * expected as error text inside the result, and the tests of the runtime job also check that
 * captured inputs are released when it fails.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <velmora/commands/jobs/job_shapes.hpp>

#include "../failing_runtimes.hpp"

namespace velmora::commands::job_shapes_test {
namespace {

using namespace std::chrono_literals;

class JobShapesTest : public ::testing::Test {
  protected:
    // The wait happens on the test's own thread, outside both pools, so it does not occupy the
    // single thread the task needs. An exception that escaped the task would be rethrown by get().
    template <class T>
    T awaited(Task<T> task) {
        return boost::asio::co_spawn(runtime_, std::move(task), boost::asio::use_future).get();
    }

    // The pool has one thread, so the id found here is also that of the thread on which awaited()
    // runs its task.
    std::thread::id runtime_thread() {
        return boost::asio::post(runtime_,
                                 boost::asio::use_future([] { return std::this_thread::get_id(); }))
            .get();
    }

    boost::asio::thread_pool runtime_{1};
    boost::asio::thread_pool blocking_{1};
};

// The routine waits on a timer of its own runtime, off the awaiting task's thread.
TEST_F(JobShapesTest, ARuntimeJobRunsItsRoutineOnAPrivateRuntimeAndGivesItsValue) {
    const std::thread::id awaiting = runtime_thread();
    std::thread::id routine_thread;
    const JobResult<int> answer = awaited(
        run_runtime_job(blocking_.get_executor(), app::build_private_runtime, [&]() -> Task<int> {
            routine_thread = std::this_thread::get_id();
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 10ms);
            co_await timer.async_wait(boost::asio::use_awaitable);
            co_return 42;
        }));
    EXPECT_EQ(answer, 42);
    EXPECT_NE(routine_thread, awaiting);
}

TEST_F(JobShapesTest, ARuntimeThatCannotBeBuiltGivesItsTextAndTheRoutineNeverRuns) {
    bool ran = false;
    // The pointer moves into the routine's closure, leaving the weak one to watch it: it expires
    // once the job has destroyed the closure.
    auto input = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = input;
    const JobResult<int> answer = awaited(run_runtime_job(
        blocking_.get_executor(), testing::runtimes_failing_with("Too many open files"),
        [&, input = std::move(input)]() -> Task<int> {
            ran = true;
            co_return *input;
        }));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Too many open files");
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired()) << "the job released its inputs";
}

TEST_F(JobShapesTest, ARoutineThatThrowsFailsTheJobsHandle) {
    auto input = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = input;
    const JobResult<int> answer = awaited(
        run_runtime_job(blocking_.get_executor(), app::build_private_runtime,
                        [input = std::move(input)]() -> Task<int> {
                            // Posting to its own executor suspends the routine once, so the
                            // exception is thrown after a resumption and not during the first run.
                            co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                                       boost::asio::use_awaitable);
                            throw std::runtime_error("disco sparito");
                        }));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "lavoro terminato da un errore: disco sparito");
    EXPECT_TRUE(watch.expired());
}

TEST_F(JobShapesTest, ADirectJobGivesItsOwnResultAsItStands) {
    const JobResult<int> value =
        awaited(run_direct_job(blocking_.get_executor(), [] { return JobResult<int>(7); }));
    EXPECT_EQ(value, 7);
    const JobResult<void> failed = awaited(run_direct_job(
        blocking_.get_executor(), [] { return JobResult<void>(std::unexpected("rifiutato")); }));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "rifiutato");
}

}  // namespace
}  // namespace velmora::commands::job_shapes_test
