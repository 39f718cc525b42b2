/*
 * Drives the bridge between pages and the app end to end: a page sends a command over its socket,
 * the dispatcher answers at once or from a coroutine on the runtime, and the test reads the frames
 * that come back. The fixture starts an app with that dispatcher for each of its tests, and pages
 * join it with its port and token. The last two tests start a run directly instead, to see how it
 * ends when the setup step fails or a signal arrives during it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <cstdlib>
#include <velmora/desktop/testing/running_app.hpp>

namespace velmora::desktop::bridge_calls_test {
namespace {

using nlohmann::json;
using testing::Page;
using testing::RunningApp;

// Counts finished slow calls for the whole process, not for one test, so a test must compare it
// with a value taken beforehand. It is atomic because coroutines add to it while the test's thread
// reads it.
std::atomic<int> slow_calls_finished{0};

// Sync "where" answers whether it ran on the main thread; "slow" and "fast" are async, "slow"
// waiting a second first; "announce" sends its arguments to every page as the event "avviso".
bool test_dispatcher(App& app, Call& call) {
    if (call.name == "where") {
        call.reply.succeed(app.on_main_thread());
        return true;
    }
    if (call.name == "slow" || call.name == "fast") {
        // The call is moved into the lambda, which co_spawn keeps alive until the coroutine ends,
        // so the reply can still be used after this function has returned. Returning at once
        // leaves the main thread free while the timer runs.
        boost::asio::co_spawn(
            app.runtime(),
            [call = std::move(call)]() mutable -> boost::asio::awaitable<void> {
                if (call.name == "slow") {
                    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                                    std::chrono::seconds(1));
                    co_await timer.async_wait(boost::asio::use_awaitable);
                    ++slow_calls_finished;
                }
                call.reply.succeed(call.name);
            },
            boost::asio::detached);
        return true;
    }
    if (call.name == "announce") {
        app.emit("avviso", call.args);
        call.reply.succeed(nullptr);
        return true;
    }
    // False says that the name is not handled here; the page then gets the "not found" error.
    return false;
}

class BridgeCallsTest : public ::testing::Test {
  protected:
    RunningApp run_{Builder().invoke_handler(test_dispatcher)};
};

json answer(const json& id, const json& value) {
    return {{"id", id}, {"ok", true}, {"value", value}};
}

json refusal(const json& id, const std::string& error) {
    return {{"id", id}, {"ok", false}, {"error", error}};
}

TEST_F(BridgeCallsTest, UnknownNamesAndBadFramesAreAnsweredAndTheSocketStays) {
    Page page(run_.port(), run_.token());
    page.call(1, "nope");
    EXPECT_EQ(page.next_answer(), refusal(1, "Command nope not found"));
    // Names match by exact case, so "Where" is refused although "where" exists. An id may be a
    // string and comes back as it was sent.
    page.call("due", "Where");
    EXPECT_EQ(page.next_answer(), refusal("due", "Command Where not found"));
    page.call(3, "__riservato");
    EXPECT_EQ(page.next_answer(), refusal(3, "Command __riservato not found"));
    // The command is not a string, but the id can still be read, so the refusal can be addressed
    // to it.
    page.send_text(R"({"id": 4, "cmd": 7})");
    EXPECT_EQ(page.next_answer(), refusal(4, "frame non valido"));
    // Text that is not JSON has no id to answer to and gets no frame: the next answer is already
    // that of call 5.
    page.send_text("non json");
    page.call(5, "where");
    EXPECT_EQ(page.next_answer(), answer(5, true));
}

TEST_F(BridgeCallsTest, SyncCommandsRunOnTheMainThreadAndASlowCallDelaysNoOther) {
    Page page(run_.port(), run_.token());
    page.call(1, "slow");
    page.call(2, "fast");
    page.call(3, "where");
    std::vector<json> answers;
    // A missing answer becomes a null value, so the comparisons below fail instead of the loop.
    for (int i = 0; i < 3; ++i) answers.push_back(page.next_answer().value_or(json()));
    // The slow call was sent first but waits a second, so its answer must come last. The other two
    // may come in either order, hence the searches.
    EXPECT_EQ(answers.back(), answer(1, "slow"));
    EXPECT_NE(std::find(answers.begin(), answers.end(), answer(2, "fast")), answers.end());
    EXPECT_NE(std::find(answers.begin(), answers.end(), answer(3, true)), answers.end());
}

TEST_F(BridgeCallsTest, EveryPageGetsEachEvent) {
    Page first(run_.port(), run_.token());
    // Both pages are connected before the call, so that both are there when the event goes out.
    Page second(run_.port(), run_.token());
    first.call(1, "announce", {{"n", 1}});
    const json event = {{"event", "avviso"}, {"payload", {{"n", 1}}}};
    const auto to_first = first.next_answer();
    const auto after = first.next_answer();
    // The event and the answer may come either way round on the caller's page.
    EXPECT_TRUE((to_first == event && after == answer(1, nullptr)) ||
                (to_first == answer(1, nullptr) && after == event));
    // This page made no call, so its first frame can only be the event.
    EXPECT_EQ(second.next_answer(), event);
}

TEST_F(BridgeCallsTest, ADroppedSocketCancelsNothing) {
    const int finished = slow_calls_finished;
    {
        Page page(run_.port(), run_.token());
        page.call(1, "slow");
        page.drop();
    }
    // A dropped socket brings no answer to wait for, so the counter is polled instead. Five
    // seconds leave ample room for the one-second call, and the loop ends as soon as the count
    // moves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (slow_calls_finished == finished && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(slow_calls_finished, finished + 1);

    Page next(run_.port(), run_.token());
    next.call(2, "fast");
    EXPECT_EQ(next.next_answer(), answer(2, "fast"));
}

TEST(BridgeRunTest, AFailedSetupEndsTheRunWithItsErrorAndNoLaunchFile) {
    std::string pattern = std::filesystem::temp_directory_path() / "velmora-desktop-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    RunOptions options;
    options.runtime_folder = folder;
    options.open_pages = false;
    const auto result = Builder()
                            .setup([](App&) -> std::expected<void, DesktopError> {
                                return std::unexpected(DesktopError{"vassoio assente"});
                            })
                            .run(testing::test_context(), options);
    // The setup's error comes back unchanged in place of an exit code.
    EXPECT_EQ(result, std::unexpected(DesktopError{"vassoio assente"}));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::filesystem::remove_all(folder);
}

// A stop asked for while the setup step still runs ends the run cleanly once its loop starts
// instead of killing the process, and leaves no launch file behind.
TEST(BridgeRunDeathTest, ATermSignalDuringSetupEndsTheRunCleanly) {
    // In this style the child process runs the test again from its start, up to the death
    // assertion, instead of going on from a fork. It therefore makes and checks a folder of its
    // own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string pattern = std::filesystem::temp_directory_path() / "velmora-desktop-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    RunOptions options;
    options.runtime_folder = folder;
    options.open_pages = false;
    const auto run = [&] {
        const auto result = Builder()
                                .setup([](App&) -> std::expected<void, DesktopError> {
                                    std::raise(SIGTERM);
                                    return {};
                                })
                                .run(testing::test_context(), options);
        // The child can report only through its exit code, so both checks are folded into it: 0
        // when the run returned 0 and left the folder empty, 1 otherwise. A process killed by the
        // signal would not count as exited with 0.
        std::exit(result == 0 && std::filesystem::is_empty(folder) ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velmora::desktop::bridge_calls_test
