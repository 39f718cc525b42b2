/*
 * Follows run_blocking through its three endings: the job returns, the job throws, or the job is
 * dropped before it runs. A coroutine awaits the job from another executor, and a future brings
 * the JobResult back to the test. Thread ids show where the code ran, and weak pointers show
 * whether the job's captures were released.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <velmora/app/blocking_job.hpp>

namespace velmora::app::blocking_job_test {
namespace {

// A job on a pool thread, awaited from a task on another pool: the job's value comes back
// unchanged, and the awaiting task goes on on its own pool.
TEST(BlockingJobTest, AJobRunsOnThePoolAndItsValueComesBackToTheAwaitingTask) {
    // With one thread in a pool, a thread id is enough to tell which pool ran a piece of code.
    boost::asio::thread_pool runtime(1);
    boost::asio::thread_pool blocking(1);
    const std::thread::id runtime_thread =
        boost::asio::post(runtime,
                          boost::asio::use_future([] { return std::this_thread::get_id(); }))
            .get();
    std::thread::id job_thread;
    std::thread::id resumed_on;
    auto done = boost::asio::co_spawn(
        runtime,
        [&]() -> Task<JobResult<int>> {
            // The job writes to locals of the test by reference; they outlive it because the test
            // waits for the result below.
            JobResult<int> value = co_await run_blocking(blocking.get_executor(), [&] {
                job_thread = std::this_thread::get_id();
                return 42;
            });
            resumed_on = std::this_thread::get_id();
            co_return value;
        },
        boost::asio::use_future);
    // get() comes first because it waits for the coroutine to end; only then may the test thread
    // read the two ids that the pools wrote.
    EXPECT_EQ(done.get(), 42);
    EXPECT_NE(job_thread, runtime_thread);
    EXPECT_EQ(resumed_on, runtime_thread);
}

// An exception must not escape into the awaiting task: it becomes the error text. A std::exception
// adds its what() after the fixed words, while a thrown value such as 7 carries no text and gets
// the "sconosciuto" wording.
TEST(BlockingJobTest, AJobThatThrowsGivesItsFailureTextAndReleasesItsInputs) {
    struct Case {
        const char* name;
        std::function<int()> job;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"std::exception", []() -> int { throw std::runtime_error("disco sparito"); },
         "lavoro terminato da un errore: disco sparito"},
        {"anything else", []() -> int { throw 7; }, "lavoro terminato da un errore sconosciuto"},
    };
    boost::asio::thread_pool blocking(1);
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        boost::asio::io_context io;
        auto input = std::make_shared<int>(0);
        // The pointer is moved into the job below, so the job's closure becomes its only owner and
        // watch expires just when that closure is destroyed.
        const std::weak_ptr<int> watch = input;
        auto done = boost::asio::co_spawn(
            io,
            run_blocking(blocking.get_executor(),
                         [input = std::move(input), job = each.job] { return job(); }),
            boost::asio::use_future);
        io.run();
        const JobResult<int> result = done.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), each.text);
        // Checked without waiting for the pool any further, so the captures must already be gone
        // when the result arrives.
        EXPECT_TRUE(watch.expired());
    }
}

// The pool stops with the job still queued: the job never runs, and the awaiting task is
// answered with the cancelled text instead of waiting for ever.
TEST(BlockingJobTest, AJobDroppedBeforeItRanGivesTheCancelledText) {
    boost::asio::io_context io;
    // The optional lets the test destroy the pool in the middle, while the coroutine still waits.
    std::optional<boost::asio::thread_pool> blocking(std::in_place, 1);
    // Stopping before the job is handed over makes sure that the pool's thread never picks it up.
    blocking->stop();
    bool ran = false;
    auto input = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = input;
    auto done = boost::asio::co_spawn(io,
                                      run_blocking(blocking->get_executor(),
                                                   [&ran, input = std::move(input)] {
                                                       ran = true;
                                                       return 1;
                                                   }),
                                      boost::asio::use_future);
    io.poll();  // the task hands the job to the stopped pool
    // Destroying the pool destroys the queued job unrun, and that is what must wake the awaiting
    // task with an error.
    blocking.reset();
    // The waiting coroutine still counts as work, so poll() did not leave the context stopped and
    // run() can carry the task to its end.
    io.run();
    const JobResult<int> result = done.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "lavoro annullato");
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace velmora::app::blocking_job_test
