/*
 * Opens a past version of a cloud disk as a view with a drive of its own, and tells about, shows
 * or closes that view. Two records belong to it: the registered view under version_view_key, and
 * in version_views, under the plain disk key, the time of the version shown. open_version_view
 * closes the view in place, opens the version under the session mutex, starts the drive and notes
 * the time last, so a newly chosen version replaces the one shown before.
 */
#include <velmora/app/explorer.hpp>
#include <velmora/app/json_optional.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/view_key.hpp>
#include <velmora/commands/disk_access/view_registry.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/history/cloud_version_views.hpp>
#include <velmora/commands/records/history_records.hpp>
#include <velmora/engine/past_disk_version.hpp>
#include <velmora/engine/space_backends.hpp>

#include "cloud_disk_lookup.hpp"

namespace velmora::commands {
namespace {

using VersionViewAnswer = std::expected<std::string, std::string>;

constexpr std::uint8_t kDefaultViewData = 4;
constexpr std::uint8_t kDefaultViewParity = 2;

app::DiskKey version_view_key(const std::string& space, const std::string& name) {
    // The command that shows the view in the explorer passes the kind, space and name itself
    // instead of this key, so the three parts must stay the same in both places.
    return app::view_key(app::ViewKind::cloud_version, space, name);
}

// The version of the disk over the back ends it lists, or the default one at 4 + 2.
Task<std::expected<state::OpenDisk, std::string>> open_kept_version(const CloudDisk& disk,
                                                                    std::uint64_t at) {
    const engine::Space& space = *disk.space;
    // The defaults hold only for an entry that lists no back ends. Back ends and `ec` are replaced
    // together: an entry that lists some and has `ec` 6 and 3 is opened at 6 and 3, not at 4 and
    // 2. If the listed ones cannot be resolved the opening fails, with no fall back to the
    // default.
    state::BackendList backends{space.default_backend()};
    std::pair<std::uint8_t, std::uint8_t> ec{kDefaultViewData, kDefaultViewParity};
    if (!disk.entry.backends.empty()) {
        auto resolved = engine::resolve_backend_specs(space, disk.entry);
        if (!resolved) co_return std::unexpected(resolved.error().message());
        backends = std::move(*resolved);
        ec = disk.entry.ec;
    }
    auto opened = co_await engine::open_disk_version(state::space_master_key(*space.master_key()),
                                                     disk.entry.id, space.record_store(),
                                                     std::move(backends), ec.first, ec.second, at);
    if (!opened) co_return std::unexpected(opened.error().message());
    co_return std::move(*opened);
}

// Under the session mutex, released before the view's drive starts.
Task<std::expected<state::OpenDisk, std::string>> kept_version_disk(app::AppState& state,
                                                                    std::string name,
                                                                    std::uint64_t at) {
    // The guard lives in this frame, which is why look-up and opening have a task of their own:
    // written out in open_version_view, the mutex would stay held while open_view runs.
    const auto session = co_await state.session.mutex.lock();
    const auto disk = co_await find_cloud_disk(state.session.session, std::move(name));
    if (!disk) co_return std::unexpected(disk.error());
    co_return co_await open_kept_version(*disk, at);
}

Task<VersionViewAnswer> open_version_view(CommandContext& context, const std::string& name,
                                          const std::string& space, std::uint64_t at) {
    app::AppState& state = *context.state;
    const app::DiskKey key = version_view_key(space, name);
    // If the view in place cannot be closed, nothing new is opened. Once it is closed, a failure
    // further down does not bring it back.
    const auto closed = co_await close_view(state, context.app.blocking_pool(), key);
    if (!closed) co_return std::unexpected(closed.error());

    auto disk = co_await kept_version_disk(state, name, at);
    if (!disk) co_return std::unexpected(disk.error());
    auto drive = open_view(state, key, std::move(*disk));
    if (!drive) co_return std::unexpected(drive.error());
    // Noted only once the drive has started, so a failed opening leaves no time behind. The key is
    // app::disk_key, not the view's key; the look-up and the erasure below must use the same one.
    state.version_views.with([&](auto& views) { views[app::disk_key(space, name)] = at; });
    app::open_explorer(state, *drive);
    co_return std::move(*drive);
}

Task<void> cloud_view_disk_version_command(CommandContext& context, std::string name,
                                           std::string space, std::uint64_t at) {
    reply_outcome(context.call.reply, co_await open_version_view(context, name, space, at));
}

Task<void> cloud_disk_version_view_open_command(CommandContext& context, std::string name,
                                                std::string space) {
    app::AppState& state = *context.state;
    std::optional<VersionViewInfo> info;
    // Without a mount point `info` stays empty, and the reply is a success that says no view is
    // open.
    if (auto drive = view_mount_point(state, version_view_key(space, name))) {
        const std::uint64_t at = state.version_views.with([&](auto& views) -> std::uint64_t {
            const auto found = views.find(app::disk_key(space, name));
            // The views and their times are read one after the other, not under one lock, so a
            // view may be found without its time; it is then answered with its drive and `at` 0.
            return found == views.end() ? 0 : found->second;
        });
        info = VersionViewInfo{.drive = std::move(*drive), .at = at};
    }
    reply_outcome(context.call.reply,
                  std::expected<std::optional<VersionViewInfo>, std::string>(std::move(info)));
    // Nothing is awaited in this body; the co_return is what makes it a coroutine, as its Task
    // result needs.
    co_return;
}

Task<void> cloud_open_disk_version_view_command(CommandContext& context, std::string name,
                                                std::string space) {
    reply_outcome(
        context.call.reply,
        app::open_view_in_explorer(*context.state, app::ViewKind::cloud_version, space, name));
    co_return;
}

Task<void> cloud_close_disk_version_view_command(CommandContext& context, std::string name,
                                                 std::string space) {
    app::AppState& state = *context.state;
    const app::DiskKey key = version_view_key(space, name);
    // The time goes before the view does: while the closing runs, a view still found is answered
    // with `at` 0.
    state.version_views.with([&](auto& views) { views.erase(app::disk_key(space, name)); });
    reply_outcome(context.call.reply, co_await close_view(state, context.app.blocking_pool(), key));
}

}  // namespace

CommandRow cloud_view_disk_version_row() {
    return async_command<cloud_view_disk_version_command>(
        "cloud_view_disk_version", Arg<Text>{"name"}, Arg<Space>{"space"}, Arg<U64>{"at"});
}

CommandRow cloud_disk_version_view_open_row() {
    return async_command<cloud_disk_version_view_open_command>(
        "cloud_disk_version_view_open", Arg<Text>{"name"}, Arg<Space>{"space"});
}

CommandRow cloud_open_disk_version_view_row() {
    return async_command<cloud_open_disk_version_view_command>(
        "cloud_open_disk_version_view", Arg<Text>{"name"}, Arg<Space>{"space"});
}

CommandRow cloud_close_disk_version_view_row() {
    return async_command<cloud_close_disk_version_view_command>(
        "cloud_close_disk_version_view", Arg<Text>{"name"}, Arg<Space>{"space"});
}

}  // namespace velmora::commands
