/*
 * Opens and closes read-only views of disks, each on a free drive letter and stored in the same
 * table as the mounted disks. Opening has two phases: a placeholder reserves the letter under the
 * table's lock, the drive starts outside it, and the placeholder is then swapped for the real
 * handle. Closing takes the entry out at once and leaves the slow release to a blocking pool. If a
 * close comes while the drive is still starting, the opening finds its placeholder gone and
 * reports that.
 */
#include <algorithm>
#include <atomic>
#include <velmora/app/blocking_job.hpp>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/app/view_key.hpp>
#include <velmora/commands/disk_access/free_drive_letter.hpp>
#include <velmora/commands/disk_access/view_registry.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/winfsp/mount_root.hpp>

namespace velmora::commands {
namespace {

using ViewTable = std::map<app::DiskKey, std::shared_ptr<mount::MountHandle>>;

// disk_has_view and close_disk_views go through this list, so a kind left out of it would be
// neither seen nor closed by them.
constexpr app::ViewKind kViewKinds[] = {app::ViewKind::snapshot, app::ViewKind::cloud_version};

std::string no_free_letter_error() {
    return app::i18n_error("err.nessuna_lettera", {}, "Nessuna lettera di unità libera.");
}

// Holds a letter in the table while the view's drive starts: a mount point, no drive, no disk.
std::shared_ptr<mount::MountHandle> letter_hold(const Drive& drive) {
    // The mount point makes free_drive_letter pass over this letter, and the missing host makes
    // view_mount_point report no view yet.
    auto hold = std::make_shared<mount::MountHandle>();
    hold->mount_point = drive.text();
    hold->read_only = true;
    hold->finalized = std::make_shared<std::atomic<bool>>(false);
    return hold;
}

// The letter held under `key`, taking the place of any entry there.
std::expected<std::shared_ptr<mount::MountHandle>, std::string> hold_free_letter(
    app::AppState& state, const app::DiskKey& key, const std::filesystem::path& mount_root) {
    // The letter is chosen and stored under one lock, so two views opening at the same time cannot
    // get the same one.
    return state.mounts.with(
        [&](ViewTable& mounts) -> std::expected<std::shared_ptr<mount::MountHandle>, std::string> {
            const auto drive = free_drive_letter(mounts, mount_root);
            if (!drive) return std::unexpected(no_free_letter_error());
            auto hold = letter_hold(*drive);
            mounts[key] = hold;
            return hold;
        });
}

// Puts `view` in the place of `hold`, or takes the hold out when there is no view: false when
// the hold is no longer there.
bool settle_hold(app::AppState& state, const app::DiskKey& key,
                 const std::shared_ptr<mount::MountHandle>& hold,
                 std::shared_ptr<mount::MountHandle> view) {
    return state.mounts.with([&](ViewTable& mounts) {
        const auto found = mounts.find(key);
        // The handle itself is compared and not just the key: after a close, another opening may
        // have put its own placeholder under the same key, and that one must stay.
        if (found == mounts.end() || found->second != hold) return false;
        if (view) {
            found->second = std::move(view);
        } else {
            mounts.erase(found);
        }
        return true;
    });
}

}  // namespace

// Blocks while the drive starts. On success it answers the drive's text, such as "Z:".
std::expected<std::string, std::string> open_view(app::AppState& state, const app::DiskKey& key,
                                                  state::OpenDisk disk) {
    const winfsp::HostSettings settings{.mount_root = winfsp::mount_root(app::data_dir())};
    const auto hold = hold_free_letter(state, key, settings.mount_root);
    if (!hold) return std::unexpected(hold.error());
    const std::string drive = (*hold)->mount_point;

    auto started =
        mount::mount_read_only_view(std::move(disk), drive, settings, state.change_notify);
    if (!started) {
        // Takes the placeholder out so that the letter is free for the next view.
        settle_hold(state, key, *hold, nullptr);
        return std::unexpected(mount::mount_init_error_text(started.error()));
    }
    std::shared_ptr<mount::MountHandle> view = std::move(*started);
    // Out of the lock: a drive nobody waits for any more stops as it goes.
    if (!settle_hold(state, key, *hold, view))
        return std::unexpected(std::string(kViewClosedWhileOpening));
    return drive;
}

// A view that is not in the table counts as closed, so closing twice succeeds.
Task<std::expected<void, std::string>> close_view(app::AppState& state,
                                                  boost::asio::any_io_executor blocking_pool,
                                                  app::DiskKey key) {
    auto taken = state.mounts.with([&](ViewTable& mounts) -> std::shared_ptr<mount::MountHandle> {
        const auto found = mounts.find(key);
        if (found == mounts.end()) return nullptr;
        // The handle leaves the table inside the lock but is not destroyed there, as stopping a
        // drive could hold up other users of the table.
        auto handle = std::move(found->second);
        mounts.erase(found);
        return handle;
    });
    if (!taken) co_return std::expected<void, std::string>{};
    // Named: g++ 12 mishandles a lambda made inside an awaited expression.
    auto release = [handle = std::move(taken)]() mutable {
        // Reset inside the job, so this share is dropped on the pool's thread and not wherever the
        // lambda itself is later destroyed.
        handle.reset();
        return true;
    };
    const auto released = co_await app::run_blocking(std::move(blocking_pool), std::move(release));
    if (!released) co_return std::unexpected(released.error());
    co_return std::expected<void, std::string>{};
}

// No value while the view is still starting: its entry exists, but a placeholder has no host.
std::optional<std::string> view_mount_point(app::AppState& state, const app::DiskKey& key) {
    return state.mounts.with([&](ViewTable& mounts) -> std::optional<std::string> {
        const auto found = mounts.find(key);
        if (found == mounts.end() || !found->second || !found->second->host) return std::nullopt;
        return found->second->mount_point;
    });
}

// Looks at keys alone, so a view whose drive is still starting counts too.
bool disk_has_view(app::AppState& state, std::string_view space, std::string_view name) {
    return state.mounts.with([&](ViewTable& mounts) {
        return std::ranges::any_of(kViewKinds, [&](app::ViewKind kind) {
            return mounts.contains(app::view_key(kind, space, name));
        });
    });
}

// Closes the views one after the other and stops at the first failure, leaving later kinds open.
// `space` and `name` are views, so their text must outlive the awaited task.
Task<std::expected<void, std::string>> close_disk_views(app::AppState& state,
                                                        boost::asio::any_io_executor blocking_pool,
                                                        std::string_view space,
                                                        std::string_view name) {
    for (const app::ViewKind kind : kViewKinds) {
        const auto closed =
            co_await close_view(state, blocking_pool, app::view_key(kind, space, name));
        if (!closed) co_return closed;
    }
    co_return std::expected<void, std::string>{};
}

}  // namespace velmora::commands
