// SIGINT and SIGTERM during a run, each in a forked process of its own: the run's threads exist
// only there, and the test reads the folder the child ran in.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <velmora/desktop/testing/running_app.hpp>

namespace velmora::desktop::stop_signals_test {
namespace {

class StopSignalsDeathTest : public ::testing::Test {
  protected:
    StopSignalsDeathTest() {
        GTEST_FLAG_SET(death_test_style, "fast");
        options_.runtime_folder = folder_;
        options_.open_pages = false;
    }
    ~StopSignalsDeathTest() override { std::filesystem::remove_all(folder_); }

    static std::filesystem::path new_folder() {
        std::string pattern = std::filesystem::temp_directory_path() / "velmora-desktop-XXXXXX";
        return ::mkdtemp(pattern.data());
    }

    // A setup step that asks for the stop once the launch file is there.
    static SetupHook stop_after_setup(int number) {
        return [number](App& app) -> std::expected<void, DesktopError> {
            boost::asio::post(app.main_loop(), [number] { std::raise(number); });
            return {};
        };
    }

    const std::filesystem::path folder_ = new_folder();
    RunOptions options_;
};

TEST_F(StopSignalsDeathTest, TheFirstRunsTheStopHookOnTheMainLoop) {
    for (const int number : {SIGINT, SIGTERM}) {
        const auto run = [&] {
            const auto result =
                Builder()
                    .setup(stop_after_setup(number))
                    .on_stop_signal([](App& app) { app.exit(app.on_main_thread() ? 7 : 1); })
                    .run(testing::test_context(), options_);
            std::exit(result.value_or(2));
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(7), "") << number;
        EXPECT_TRUE(std::filesystem::is_empty(folder_)) << number;
    }
}

// The stop hook never ends on its own: a second signal ends the process from outside it.
TEST_F(StopSignalsDeathTest, ASecondOneWhileTheFirstIsHandledForcesTheEnd) {
    const auto forced = folder_ / "forzato";
    const auto run = [&] {
        const auto result = Builder()
                                .setup(stop_after_setup(SIGTERM))
                                .on_stop_signal([](App&) {
                                    std::raise(SIGTERM);
                                    std::this_thread::sleep_for(std::chrono::seconds(60));
                                })
                                .on_forced_stop([&] { std::ofstream(forced) << "x"; })
                                .run(testing::test_context(), options_);
        std::exit(result.value_or(2));
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(128 + SIGTERM), "");
    EXPECT_TRUE(std::filesystem::exists(forced));
    EXPECT_FALSE(std::filesystem::exists(folder_ / kLaunchFileName));
}

}  // namespace
}  // namespace velmora::desktop::stop_signals_test
