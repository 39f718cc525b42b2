/*
 * Decides how often a mounted disk takes automatic snapshots. Only a disk in the cloud space, with
 * the cloud session online, can have an interval looked up; the others get the settings for no
 * interval. For a cloud disk the interval in its own catalog entry comes first, and the one in the
 * configuration file stands in when there is none.
 */
#include <velmora/app/config_file.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/sync_resume.hpp>
#include <velmora/commands/disk_access/mount_snapshot_policy.hpp>
#include <velmora/state/disk_catalog.hpp>

namespace velmora::commands {
namespace {

// Null when there is no cloud session or it is offline. The shared pointer is copied under the
// lock, so the caller can read the space after the lock is released.
Task<std::shared_ptr<const engine::Space>> online_cloud_space(app::AppState& state) {
    const auto guard = co_await state.session.mutex.lock();
    const auto& cloud = state.session.session.cloud;
    if (!cloud || !cloud->online) co_return nullptr;
    co_return cloud->space;
}

// A catalog that fails to load, a name not found and an entry without an interval all give no
// value, so each falls back to the configuration.
Task<std::optional<std::uint64_t>> entry_interval(const engine::Space& space,
                                                  std::string_view name) {
    const auto entries = co_await state::load_active_disk_entries(space.records());
    if (!entries) co_return std::nullopt;
    for (const state::DiskEntry& entry : *entries) {
        if (entry.name == name) co_return entry.snapshot_interval_secs;
    }
    co_return std::nullopt;
}

}  // namespace

Task<mount::SnapshotPolicy> mount_snapshot_policy(app::AppState& state, std::string_view space,
                                                  std::string_view name) {
    // Not a co_await inside a conditional: g++ 12 destroys its result twice there.
    if (space != app::kCloudSpace) co_return app::auto_snapshot_settings(std::nullopt);
    const auto cloud = co_await online_cloud_space(state);
    if (!cloud) co_return app::auto_snapshot_settings(std::nullopt);
    const auto own = co_await entry_interval(*cloud, name);
    // With an interval of 900 in the entry, for example, the configuration file is not read at
    // all.
    const auto configured =
        own ? std::nullopt : app::load_config(state.config_path).snapshot_interval_secs;
    co_return app::auto_snapshot_settings(app::background_snapshot_interval(true, own, configured));
}

}  // namespace velmora::commands
