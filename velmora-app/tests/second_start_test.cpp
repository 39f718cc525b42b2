/*
 * Starts the real program more than once on one folder and checks what a later start does to the
 * run that is already there. A test waits for the launch file of the first run, opens it as a
 * page, starts the second program, then compares its exit code and the frames that reached the
 * page. An import arrives in two steps: an import-request event without the path, then the
 * richiesta_importazione command, by which the page fetches the path. The last test keeps the
 * first run in this process to read what was done to its window.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>
#include <velmora/app/app_context.hpp>
#include <velmora/app/app_state.hpp>
#include <velmora/app/setup_app.hpp>
#include <velmora/app/shell_requests.hpp>
#include <velmora/app/window_actions.hpp>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "page_frames.hpp"
#include "real_program.hpp"

namespace velmora::app::second_start_test {
namespace {

using namespace std::chrono_literals;
using desktop::testing::Page;
using storage::testing::ScopedEnv;
using storage::testing::TempFolder;
using testing::appears;
using testing::event;
using testing::launch_file;
using testing::open_page;
using testing::RealProgram;
using testing::set_start_environment;

// Takes the next frame as the answer without comparing ids, so a test must read a pending event
// first or it is returned here in place of the answer. If no frame comes, the result is a null
// json, whose "value" is null too: a comparison with a path then fails instead of throwing.
nlohmann::json answer_of(Page& page, int id, const std::string& command) {
    page.call(id, command);
    const auto answer = page.next_answer();
    return answer ? *answer : nlohmann::json();
}

class SecondStartTest : public ::testing::Test {
  protected:
    // Runs before the test body, so the environment is in place before a program is started.
    SecondStartTest() { set_start_environment(env_, folder_.path()); }

    // Declared first because package_ is built from its path.
    TempFolder folder_;
    ScopedEnv env_;
    // No test here creates this file; only the path handed over is compared.
    const std::string package_ = (folder_.path() / "archivio.velmora").string();
};

TEST_F(SecondStartTest, AnImportHandedOverReachesTheFirstRunsPageOnce) {
    RealProgram first(folder_.path(), {});
    ASSERT_TRUE(appears(launch_file(folder_.path()))) << first.error_text();
    auto page = open_page(launch_file(folder_.path()));

    RealProgram second(folder_.path(), {"--importa", package_});
    EXPECT_EQ(second.wait_for_exit(), 0) << second.error_text();
    // Read before the calls below, since answer_of would take this event for its answer.
    const auto event = page->next_answer();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, (nlohmann::json{{"event", "import-request"}, {"payload", nullptr}}));
    EXPECT_EQ(answer_of(*page, 1, "richiesta_importazione")["value"], package_);
    // The first call consumed the request, so asking again gives null.
    EXPECT_EQ(answer_of(*page, 2, "richiesta_importazione")["value"], nullptr);

    first.terminate();
    EXPECT_EQ(first.wait_for_exit(), 0) << first.error_text();
}

TEST_F(SecondStartTest, ARelativePathNamesTheFileInTheFolderOfTheSecondStart) {
    const auto elsewhere = folder_.path() / "altrove";
    std::filesystem::create_directory(elsewhere);
    RealProgram first(folder_.path(), {});
    ASSERT_TRUE(appears(launch_file(folder_.path()))) << first.error_text();
    auto page = open_page(launch_file(folder_.path()));

    // Only this start gets "altrove" as its folder. A name completed by the first run would lead
    // to another path than altrove/somefile.velmora.
    RealProgram second(folder_.path(), {"--importa", "somefile.velmora"}, elsewhere);
    EXPECT_EQ(second.wait_for_exit(), 0) << second.error_text();
    EXPECT_EQ(page->next_answer(), event("import-request"));
    EXPECT_EQ(answer_of(*page, 1, "richiesta_importazione")["value"],
              (elsewhere / "somefile.velmora").string());

    first.terminate();
    EXPECT_EQ(first.wait_for_exit(), 0) << first.error_text();
}

// The second start gives up on a first run that does not answer (stopped here); resumed, the
// first run must not carry out the request the second start reported as not accepted.
TEST_F(SecondStartTest, ARequestAStoppedFirstRunDidNotAcceptInTimeIsNeverCarriedOut) {
    RealProgram first(folder_.path(), {});
    ASSERT_TRUE(appears(launch_file(folder_.path()))) << first.error_text();
    auto page = open_page(launch_file(folder_.path()));
    // A call answered first: stopped before its side of the handshake is through, the first run
    // would wake past the bridge's handshake timeout and drop the page.
    ASSERT_EQ(answer_of(*page, 0, "richiesta_importazione")["value"], nullptr);

    // SIGSTOP can't be caught or ignored: the first run stays alive and keeps its place but
    // answers nobody until SIGCONT.
    first.signal(SIGSTOP);
    RealProgram refused(folder_.path(), {"--importa", package_});
    EXPECT_EQ(refused.wait_for_exit(), 101);
    EXPECT_NE(refused.error_text().find("non ha accettato la richiesta"), std::string::npos)
        << refused.error_text();
    first.signal(SIGCONT);

    // A path different from package_, so that the answer at the end tells which of the two
    // requests was kept.
    const std::string later_package = (folder_.path() / "dopo.velmora").string();
    RealProgram later(folder_.path(), {"--importa", later_package});
    EXPECT_EQ(later.wait_for_exit(), 0) << later.error_text();
    // Every event the first run sent before it answers the page's call.
    page->call(1, "richiesta_importazione");
    // Events and the answer share one connection, so frames are sorted by whether they carry an
    // "id" until the answer comes or no frame is left.
    std::vector<nlohmann::json> events;
    std::optional<nlohmann::json> answer;
    while (!answer) {
        auto frame = page->next_answer();
        if (!frame) break;
        if (frame->contains("id"))
            answer = std::move(frame);
        else
            events.push_back(std::move(*frame));
    }
    // One event, for the later start. A second one would mean that the refused request was carried
    // out after the first run woke.
    EXPECT_EQ(events, std::vector<nlohmann::json>{event("import-request")});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->at("value"), later_package);

    first.terminate();
    EXPECT_EQ(first.wait_for_exit(), 0) << first.error_text();
}

// The path comes from the run's own command line, so the page only has to ask. The answer must be
// the first frame read: an event ahead of it has no "value" and would fail the comparison.
TEST_F(SecondStartTest, AFirstRunStartedWithAnImportKeepsItForThePage) {
    RealProgram first(folder_.path(), {"--importa", package_});
    ASSERT_TRUE(appears(launch_file(folder_.path()))) << first.error_text();
    auto page = open_page(launch_file(folder_.path()));
    EXPECT_EQ(answer_of(*page, 1, "richiesta_importazione")["value"], package_);
    first.terminate();
    EXPECT_EQ(first.wait_for_exit(), 0) << first.error_text();
}

TEST_F(SecondStartTest, StartsAtTheSameMomentLeaveOnePrimary) {
    RealProgram one(folder_.path(), {});
    RealProgram other(folder_.path(), {});
    std::optional<int> one_ended;
    std::optional<int> other_ended;
    // Neither start is known in advance to lose, so both are polled every 20 ms until one has
    // ended or 60 s are over.
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         !one_ended && !other_ended && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(20ms)) {
        one_ended = one.ended();
        other_ended = other.ended();
    }
    // Exactly one must have ended: two programs still running at the deadline fail here, and so do
    // two that both gave up.
    ASSERT_NE(one_ended.has_value(), other_ended.has_value());
    // The exit code of whichever ended; after the check above one of them holds a value, so -1 is
    // not reached.
    EXPECT_EQ(one_ended.value_or(other_ended.value_or(-1)), 0);
    RealProgram& primary = one_ended ? other : one;
    ASSERT_TRUE(appears(launch_file(folder_.path()))) << primary.error_text();
    // Time for the remaining run to end wrongly, after its launch file has appeared.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(primary.ended());
    primary.terminate();
    EXPECT_EQ(primary.wait_for_exit(), 0) << primary.error_text();
}

// The first run in this process, so its window's operations can be read; the second start is
// the real program.
TEST_F(SecondStartTest, AStartWithoutArgumentsBringsTheWindowForwardAndSendsNothing) {
    // The run in this process has to use the runtime folder in which the real program looks for a
    // first run, or the second start would not find it.
    const auto runtime = folder_.path() / "run" / "velmora";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    auto state = new_app_state(folder_.path() / "config.json", Session{});
    std::promise<desktop::App> ready;
    desktop::Builder builder;
    builder.single_instance(on_second_instance)
        .manage(state)
        .setup([&ready](desktop::App& app) {
            // The promise is fulfilled after setup_app returns, so the test thread gets the app
            // only when that call is over.
            auto setup = setup_app(app);
            ready.set_value(app);
            return setup;
        })
        .on_window_event(on_window_event)
        .invoke_handler(commands::invoke_handler);
    desktop::RunOptions options;
    options.runtime_folder = runtime;
    options.open_pages = false;
    // The thread uses builder and options by reference; both live until the join at the end.
    std::thread run([&] { (void)builder.run(build_context().value(), options); });
    desktop::App app = ready.get_future().get();
    const auto window = app.window("main");
    ASSERT_TRUE(window);
    // The setup step may already have recorded operations, so only those after this count are
    // compared.
    const std::size_t before = window->operations().size();
    ASSERT_TRUE(appears(runtime / "velmora.html"));
    auto page = open_page(runtime / "velmora.html");

    RealProgram second(folder_.path(), {});
    EXPECT_EQ(second.wait_for_exit(), 0) << second.error_text();
    const auto operations = window->operations();
    EXPECT_EQ(std::vector<std::string>(operations.begin() + before, operations.end()),
              (std::vector<std::string>{"unminimize", "show", "set_always_on_top true", "set_focus",
                                        "set_always_on_top false"}));
    // Reads until 500 ms pass without a frame. Window frames are allowed; an import-request among
    // them would fail.
    for (auto frame = page->next(500ms); frame; frame = page->next(500ms))
        EXPECT_EQ(frame->value("event", ""), "__window") << frame->dump();

    app.exit(0);
    run.join();
}

}  // namespace
}  // namespace velmora::app::second_start_test
