/*
 * Checks that one runtime folder has a single primary run and that a later start hands its request
 * to it and ends with 0. Most of the runs are real child processes whose launch file tells the
 * test the port and token; a Page then connects as the browser would and reads events and answers.
 * The last test hosts the first run in its own process, on a second thread, to read the window's
 * operations. Every wait for a process or a file is polled against a one-minute deadline.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <velmora/app/app_context.hpp>
#include <velmora/app/app_state.hpp>
#include <velmora/app/invoke_handler.hpp>
#include <velmora/app/setup_app.hpp>
#include <velmora/app/shell_requests.hpp>
#include <velmora/app/window_actions.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "running_app.hpp"

extern char** environ;

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using desktop::testing::Page;
using storage::testing::ScopedEnv;
using storage::testing::TempFolder;

// Data under "data", runtime folder "run", no browser, no log or data moved by the caller's
// settings.
void set_start_environment(ScopedEnv& env, const std::filesystem::path& folder) {
    env.set("LOCALAPPDATA", (folder / "data").string());
    env.set("XDG_RUNTIME_DIR", (folder / "run").string());
    env.set("VELMORA_NO_BROWSER", "1");
    env.set("VELMORA_DIAG_FILE", std::nullopt);
    env.set("VELMORA_DBG_LOG", std::nullopt);
}

std::filesystem::path launch_file(const std::filesystem::path& folder) {
    return folder / "run" / "velmora" / "velmora.html";
}

// The real `velmora` with these arguments, its standard error into a file of its own.
class Program {
  public:
    Program(const std::filesystem::path& folder, std::vector<std::string> args) {
        // Counted over the whole test process, so two programs in one folder write to different
        // files, such as stderr-1.txt and stderr-2.txt, and don't truncate each other's.
        static int started = 0;
        stderr_path_ = folder / ("stderr-" + std::to_string(++started) + ".txt");
        args.insert(args.begin(), VELMORA_BINARY);
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must not change from here until the
        // spawn. The closing null marks the end of the list.
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(::posix_spawn(&pid_, VELMORA_BINARY, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    // A failed ASSERT leaves the test early with the child still running; it is killed and reaped
    // here. After ended() has reaped it pid_ is 0, so a process id that the system has given out
    // again gets no signal.
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The exit code once ended; none while it runs.
    std::optional<int> ended() {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child runs. A child can be reaped only once,
        // so pid_ is cleared afterwards: the exit code is handed out a single time, and later
        // calls give none.
        if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The exit code, or -1 when it did not end normally within a minute.
    int wait_for_exit() {
        for (const auto deadline = std::chrono::steady_clock::now() + 60s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
            if (const auto code = ended()) return *code;
        }
        return -1;
    }
    // Call it only while the child hasn't been reaped: with pid_ at 0, kill would signal the whole
    // process group, the test included.
    void terminate() const { ::kill(pid_, SIGTERM); }
    [[nodiscard]] std::string error_text() const {
        std::ifstream file(stderr_path_);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

  private:
    std::filesystem::path stderr_path_;
    pid_t pid_ = 0;
};

bool appears(const std::filesystem::path& path) {
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         !std::filesystem::exists(path); std::this_thread::sleep_for(20ms)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
}

// A page on the run whose launch file this is.
std::unique_ptr<Page> open_page(const std::filesystem::path& launch) {
    std::ifstream file(launch);
    std::stringstream text;
    text << file.rdbuf();
    const std::string page = text.str();
    const auto port_at = page.find("127.0.0.1:") + 10;
    const auto token_at = page.find("#t=") + 3;
    const auto port = static_cast<std::uint16_t>(std::stoi(page.substr(port_at)));
    return std::make_unique<Page>(port, page.substr(token_at, page.find('"', token_at) - token_at));
}

// Takes the next message as the answer, so an event still waiting has to be read first. If nothing
// comes, the result is a JSON null, whose "value" is null as well.
nlohmann::json answer_of(Page& page, int id, const std::string& command) {
    page.call(id, command);
    const auto answer = page.next_answer();
    return answer ? *answer : nlohmann::json();
}

class SecondStartTest : public ::testing::Test {
  protected:
    SecondStartTest() { set_start_environment(env_, folder_.path()); }

    // The order matters: package_ is built from folder_, and env_ is destroyed before the folder
    // is.
    TempFolder folder_;
    ScopedEnv env_;
    const std::string package_ = (folder_.path() / "archivio.velmora").string();
};

TEST_F(SecondStartTest, AnImportHandedOverReachesTheFirstRunsPageOnce) {
    Program first(folder_.path(), {});
    ASSERT_TRUE(appears(launch_file(folder_.path()))) << first.error_text();
    auto page = open_page(launch_file(folder_.path()));

    Program second(folder_.path(), {"--importa", package_});
    EXPECT_EQ(second.wait_for_exit(), 0) << second.error_text();
    // The event is read before any command is sent. It carries no path; the page has to ask for
    // that.
    const auto event = page->next_answer();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, (nlohmann::json{{"event", "import-request"}, {"payload", nullptr}}));
    EXPECT_EQ(answer_of(*page, 1, "richiesta_importazione")["value"], package_);
    // The first question took the path away, so a reload of the page can't start the same import
    // twice.
    EXPECT_EQ(answer_of(*page, 2, "richiesta_importazione")["value"], nullptr);

    first.terminate();
    EXPECT_EQ(first.wait_for_exit(), 0) << first.error_text();
}

TEST_F(SecondStartTest, AFirstRunStartedWithAnImportKeepsItForThePage) {
    Program first(folder_.path(), {"--importa", package_});
    ASSERT_TRUE(appears(launch_file(folder_.path()))) << first.error_text();
    auto page = open_page(launch_file(folder_.path()));
    // No event is expected here: the command line was handled before a page was open, so the path
    // waits until the page asks.
    EXPECT_EQ(answer_of(*page, 1, "richiesta_importazione")["value"], package_);
    first.terminate();
    EXPECT_EQ(first.wait_for_exit(), 0) << first.error_text();
}

TEST_F(SecondStartTest, StartsAtTheSameMomentLeaveOnePrimary) {
    Program one(folder_.path(), {});
    Program other(folder_.path(), {});
    std::optional<int> one_ended;
    std::optional<int> other_ended;
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         !one_ended && !other_ended && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(20ms)) {
        // Both are asked in each round, so two exits at nearly the same time don't hide behind one
        // another.
        one_ended = one.ended();
        other_ended = other.ended();
    }
    // Exactly one may have ended: two would leave no primary, none would mean two primaries.
    ASSERT_NE(one_ended.has_value(), other_ended.has_value());
    EXPECT_EQ(one_ended.value_or(other_ended.value_or(-1)), 0);
    Program& primary = one_ended ? other : one;
    ASSERT_TRUE(appears(launch_file(folder_.path()))) << primary.error_text();
    // Gives a primary that is about to end the time to do so, so that the next check can notice
    // it.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(primary.ended());
    primary.terminate();
    EXPECT_EQ(primary.wait_for_exit(), 0) << primary.error_text();
}

// The first run in this process, so its window's operations can be read; the second start is
// the real program.
TEST_F(SecondStartTest, AStartWithoutArgumentsBringsTheWindowForwardAndSendsNothing) {
    const auto runtime = folder_.path() / "run" / "velmora";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    auto state = new_app_state(folder_.path() / "config.json", Session{});
    std::promise<desktop::App> ready;
    desktop::Builder builder;
    builder.single_instance(on_second_instance)
        .manage(state)
        .setup([&ready](desktop::App& app) {
            // setup_app runs before the promise is fulfilled, so the main window exists by the
            // time the test thread gets the app.
            auto setup = setup_app(app);
            ready.set_value(app);
            return setup;
        })
        .on_window_event(on_window_event)
        .invoke_handler(invoke_handler);
    desktop::RunOptions options;
    // The same folder the real program derives from XDG_RUNTIME_DIR, which is how the second start
    // finds this run.
    options.runtime_folder = runtime;
    options.open_pages = false;
    std::thread run([&] { (void)builder.run(build_context().value(), options); });
    desktop::App app = ready.get_future().get();
    const auto window = app.window("main");
    ASSERT_TRUE(window);
    // Start-up has already shown the window; only operations after this count belong to the second
    // start.
    const std::size_t before = window->operations().size();
    ASSERT_TRUE(appears(runtime / "velmora.html"));
    auto page = open_page(runtime / "velmora.html");

    Program second(folder_.path(), {});
    EXPECT_EQ(second.wait_for_exit(), 0) << second.error_text();
    const auto operations = window->operations();
    EXPECT_EQ(std::vector<std::string>(operations.begin() + before, operations.end()),
              (std::vector<std::string>{"unminimize", "show", "set_always_on_top true", "set_focus",
                                        "set_always_on_top false"}));
    // Reads on until 500 ms pass without a frame. Window frames are allowed, while an
    // import-request would fail the test.
    for (auto frame = page->next(500ms); frame; frame = page->next(500ms))
        EXPECT_EQ(frame->value("event", ""), "__window") << frame->dump();

    app.exit(0);
    // The thread uses builder and options by reference, so it has to end before they go out of
    // scope.
    run.join();
}

}  // namespace
}  // namespace velmora::app
