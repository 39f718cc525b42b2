/*
 * Checks that update_config loses no change when several threads alter one settings file at the
 * same time. One thread runs for each change, all are joined, and the file is read back after
 * that, so an update that wrote back a stale copy of the settings would show as a field fallen
 * back to its default.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>
#include <velmora/app/config_file.hpp>
#include <velmora/app/config_update.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::app::config_update_test {
namespace {

TEST(ConfigUpdateTest, ConcurrentChangesAllSurvive) {
    storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    // Set before any thread starts, since changing the environment while another thread reads it
    // would be a race.
    env.set("LOCALAPPDATA", folder.path().string());
    const auto path = folder.path() / "Velmora" / "config.json";

    // Each thread sets a different key, the way different settings commands would.
    const std::vector<std::function<void(Config&)>> changes = {
        [](Config& c) { c.tema = "chiaro"; },
        [](Config& c) { c.lingua = "en"; },
        [](Config& c) { c.close_action = "quit"; },
        [](Config& c) { c.lock_on_suspend = true; },
        [](Config& c) { c.feedback_optout = true; },
        [](Config& c) { c.diag_consent = "auto"; },
        [](Config& c) { c.snapshot_interval_secs = 60; },
        [](Config& c) { c.versione_rimandata = "1.0"; },
    };
    std::vector<std::thread> threads;
    for (const auto& change : changes) {
        // Capturing by reference holds here because change refers to an element of changes, which
        // outlives the threads. A failed ASSERT_TRUE leaves just this lambda, so the joins below
        // still happen.
        threads.emplace_back([&] { ASSERT_TRUE(update_config(path, change)); });
    }
    for (auto& thread : threads) thread.join();

    const Config saved = load_config(path);
    EXPECT_EQ(saved.tema, "chiaro");
    EXPECT_EQ(saved.lingua, "en");
    EXPECT_EQ(saved.close_action, "quit");
    EXPECT_TRUE(saved.lock_on_suspend);
    EXPECT_TRUE(saved.feedback_optout);
    EXPECT_EQ(saved.diag_consent, "auto");
    EXPECT_EQ(saved.snapshot_interval_secs, 60U);
    EXPECT_EQ(saved.versione_rimandata, "1.0");
    // No thread sets space_dir, so it must come through all eight updates with its default value.
    EXPECT_EQ(saved.space_dir, default_config().space_dir);
}

}  // namespace
}  // namespace velmora::app::config_update_test
