#pragma once
// The application shell's framework run in process, on a thread of its own (its main thread),
// with a fresh AppState (on the given shell clock, or as `prepare` sets it before the setup step
// reads it) and a private runtime folder, for the tests of the setup step, the tray and the
// commands. "LOCALAPPDATA" points into that folder while it runs, so the files the setup step
// writes to the data folder stay there. on_main runs a job on the main thread and waits for it;
// RecordingPage keeps the frames a Reply sends.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <velmora/app/app_context.hpp>
#include <velmora/app/app_state.hpp>
#include <velmora/app/setup_app.hpp>
#include <velmora/app/window_actions.hpp>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/desktop/bridge_server.hpp>
#include <velmora/desktop/desktop_app.hpp>
#include <velmora/desktop/launch_file.hpp>
#include <velmora/storage/testing/scoped_env.hpp>

namespace velmora::app::testing {

class RecordingPage final : public desktop::PageLink {
  public:
    void send(std::string frame) override {
        const std::lock_guard lock(mutex_);
        frames_.push_back(std::move(frame));
    }
    std::vector<std::string> frames() {
        const std::lock_guard lock(mutex_);
        return frames_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> frames_;
};

class RunningShell {
  public:
    explicit RunningShell(const std::function<void(AppState&)>& prepare = {}) {
        std::string pattern = std::filesystem::temp_directory_path() / "velmora-shell-XXXXXX";
        folder_ = ::mkdtemp(pattern.data());
        env_.set("LOCALAPPDATA", (folder_ / "data").string());
        state_ = new_app_state(folder_ / "config.json", Session{});
        if (prepare) prepare(*state_);
        desktop::RunOptions options;
        options.runtime_folder = folder_;
        options.open_pages = false;
        std::promise<desktop::App> ready;
        auto started = ready.get_future();
        desktop::Builder builder;
        builder.manage(state_)
            .setup([&ready](desktop::App& app) {
                auto setup = setup_app(app);
                ready.set_value(app);
                return setup;
            })
            .on_window_event(on_window_event)
            .invoke_handler(commands::invoke_handler);
        thread_ = std::thread([this, builder = std::move(builder), options]() mutable {
            result_ = builder.run(build_context().value(), options);
        });
        app_ = started.get();
        // The launch file follows the setup step.
        for (int tries = 0;
             tries < 2000 && !std::filesystem::exists(folder_ / desktop::kLaunchFileName); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    explicit RunningShell(std::shared_ptr<ShellClock> clock)
        : RunningShell([&clock](AppState& state) { state.shell_clock = std::move(clock); }) {}
    ~RunningShell() {
        if (thread_.joinable()) {
            app_->exit(0);
            thread_.join();
        }
        std::filesystem::remove_all(folder_);
    }

    template <class F>
    auto on_main(F job) {
        std::packaged_task<decltype(job(*app_))()> task([this, &job] { return job(*app_); });
        auto done = task.get_future();
        boost::asio::post(app_->main_loop(), [&task] { task(); });
        return done.get();
    }

    // Waits for the run to end by itself; its exit code.
    int wait_for_end() {
        thread_.join();
        return result_.value_or(-1);
    }

    [[nodiscard]] desktop::App& app() { return *app_; }
    [[nodiscard]] std::uint16_t port() { return app_->port(); }
    // The page token the launch file carries.
    [[nodiscard]] std::string token() const {
        std::ifstream file(folder_ / desktop::kLaunchFileName);
        std::stringstream text;
        text << file.rdbuf();
        const std::string page = text.str();
        const auto start = page.find("#t=") + 3;
        return page.substr(start, page.find('"', start) - start);
    }
    [[nodiscard]] AppState& state() { return *state_; }

    // Runs `change` on the shared runtime under the session lock, as the commands that change
    // the session do, and waits for it.
    template <class F>
    void with_session(F change) {
        boost::asio::co_spawn(
            app_->runtime(),
            [this, &change]() -> Task<void> {
                const auto guard = co_await state_->session.mutex.lock();
                change(state_->session.session);
            },
            boost::asio::use_future)
            .get();
    }

  private:
    std::filesystem::path folder_;
    storage::testing::ScopedEnv env_;
    std::shared_ptr<AppState> state_;
    std::thread thread_;
    std::optional<desktop::App> app_;
    std::expected<int, desktop::DesktopError> result_ = 0;
};

}  // namespace velmora::app::testing
