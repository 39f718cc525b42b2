/*
 * Checks the snapshot policy that mount_snapshot_policy gives a disk, from its space, the cloud's
 * online flag, the interval in the disk's catalog entry and the one in the saved configuration.
 * The spaces live in memory, while the configuration goes through a real file in a temporary
 * folder.
 */
#include <gtest/gtest.h>

#include <velmora/app/config_file.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/commands/disk_access/mount_snapshot_policy.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::commands::mount_snapshot_policy_test {
namespace {

using storage::testing::run_task;

// Each call builds a space with a store and a back end of its own, so the local and the cloud
// catalogs share no entries.
std::shared_ptr<const engine::Space> memory_space() {
    return app::open_space(std::make_shared<const crypto::LockedKey>(crypto::SymKey{}),
                           std::make_shared<storage::MemoryStore>(),
                           std::make_shared<storage::MemoryBackend>("local"));
}

// Opening the disk first makes its catalog entry, which the update then looks for by name. An
// interval of nullopt leaves the disk without one of its own.
void set_disk_interval(const engine::Space& space, const std::string& name,
                       std::optional<std::uint64_t> interval) {
    ASSERT_TRUE(run_task(engine::open_disk(space, name)));
    ASSERT_TRUE(run_task(state::update_disk_catalog(
        space.records(),
        [&](std::vector<state::DiskEntry>& entries) -> std::expected<void, state::CoreError> {
            for (state::DiskEntry& entry : entries) {
                if (entry.name == name) entry.snapshot_interval_secs = interval;
            }
            return {};
        })));
}

// A local disk or an offline cloud gives a disabled policy, even with intervals set. Otherwise the
// disk's own interval wins, then the configured one, then 3600 seconds: Proprio gets 600 although
// 1200 is configured, and Comune gets 1200, or 3600 when nothing is configured.
TEST(MountSnapshotPolicyTest, OnlyAnOnlineCloudDiskGetsAutomaticSnapshots) {
    const storage::testing::TempFolder folder;
    const auto state = app::new_app_state(folder.path() / "config.json", app::Session{});
    state->session.session.local_space = memory_space();
    const auto cloud = memory_space();
    state->session.session.cloud.emplace();
    state->session.session.cloud->space = cloud;
    set_disk_interval(*cloud, "Proprio", 600);
    set_disk_interval(*cloud, "Comune", std::nullopt);
    app::Config config = app::default_config();
    config.snapshot_interval_secs = 1200;

    struct Case {
        std::string space;
        std::string name;
        bool online;
        std::optional<std::uint64_t> configured;
        std::optional<std::uint64_t> interval;  // none: no automatic snapshots
    };
    // Sconosciuto is never opened, so it has no catalog entry; it falls back to 3600 like a disk
    // without an interval.
    const Case cases[] = {
        {"local", "Proprio", true, 1200, std::nullopt},
        {"cloud", "Proprio", false, 1200, std::nullopt},
        {"cloud", "Proprio", true, 1200, 600},
        {"cloud", "Comune", true, 1200, 1200},
        {"cloud", "Comune", true, std::nullopt, 3600},
        {"cloud", "Sconosciuto", true, std::nullopt, 3600},
    };
    for (const Case& c : cases) {
        state->session.session.cloud->online = c.online;
        config.snapshot_interval_secs = c.configured;
        // The configuration reaches the policy through the file at config_path, so it is saved
        // again for each case.
        ASSERT_TRUE(app::save_config(state->config_path, config));
        const mount::SnapshotPolicy policy =
            run_task(mount_snapshot_policy(*state, c.space, c.name));
        const std::string label = c.space + " " + c.name;
        EXPECT_EQ(policy.enabled, c.interval ? 1u : 0u) << label;
        if (c.interval) {
            // Only the interval varies; the other limits are fixed at 1, 30 and 365 days, and the
            // minimum age for pruning at 30 days.
            EXPECT_EQ(policy, (mount::SnapshotPolicy{.enabled = 1,
                                                     .interval_secs = *c.interval,
                                                     .hourly_until_secs = 86400,
                                                     .daily_until_secs = 2592000,
                                                     .weekly_until_secs = 31536000,
                                                     .prune_min_age_secs = 2592000}))
                << label;
        }
    }
}

}  // namespace
}  // namespace velmora::commands::mount_snapshot_policy_test
