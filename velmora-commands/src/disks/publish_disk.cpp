/*
 * Publishes the changes of an unmounted disk in the cloud space. A mounted disk and a cloud
 * refusal are turned away first; then, under the disk's lock, the mount check is repeated, the
 * disk is opened and its changes are published. Each refusal travels back as text, which the
 * command puts in its reply.
 */
#include <velmora/app/disk_in_space.hpp>
#include <velmora/app/disk_locks.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/unix_clock.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/mounted_disk_look.hpp>
#include <velmora/commands/disks/publish_disk.hpp>
#include <velmora/engine/publication.hpp>
#include <velmora/state/core_error.hpp>

#include "cloud_publish_refusal.hpp"

namespace velmora::commands {
namespace {

using PublishAnswer = std::expected<void, std::string>;

// Presence in the mount table is enough to refuse, whether or not a drive is attached.
std::optional<std::string> mounted_publish_refusal(app::AppState& state, const std::string& name) {
    if (!look_in_mounts(state, app::kCloudSpace, name)) return std::nullopt;
    return app::i18n_error("err.smonta_prima.pubblica", {}, "Smonta il disco prima di pubblicare.");
}

// publish_changes also succeeds when the storages refused the state and it was kept in the
// disk's local folder, marking the disk offline: nothing was published then.
Task<PublishAnswer> publish_as_sync(state::OpenDisk& disk) {
    const auto published =
        co_await engine::publish_changes(disk, "sync", "sync", app::unix_now_secs());
    if (!published)
        co_return std::unexpected(app::session_expired_error(published.error().message()));
    if (disk.offline) {
        // Builds the error that an offline storage would give, so the caller gets a failure and
        // not a success with nothing published.
        const auto unstored = state::CoreError::from_storage(storage::StorageError::offline());
        co_return std::unexpected(app::session_expired_error(unstored.message()));
    }
    co_return PublishAnswer{};
}

Task<void> publish_disk_command(CommandContext& context, std::string name) {
    const auto published = co_await publish_disk(*context.state, std::move(name));
    if (published) {
        context.call.reply.succeed(nullptr);
    } else {
        context.call.reply.fail(published.error());
    }
}

}  // namespace

Task<PublishAnswer> publish_disk(app::AppState& state, std::string name) {
    if (auto mounted = mounted_publish_refusal(state, name))
        co_return std::unexpected(std::move(*mounted));
    auto refusal = co_await cloud_publish_refusal(
        state, app::i18n_error("err.offline.pubblica", {},
                               "Offline: riconnettiti per pubblicare le modifiche."));
    if (refusal) co_return std::unexpected(std::move(*refusal));

    // Declared before the held lock, so it is destroyed after it. The hold lasts until the
    // function returns, and so covers the opening and the whole publication.
    const auto lock = app::open_named_disk(state, app::kCloudSpace, name);
    const auto held = co_await lock->lock();
    // The disk may have been mounted while this coroutine was suspended in the cloud check or
    // waiting for the lock, so the earlier answer no longer counts.
    if (auto mounted = mounted_publish_refusal(state, name))
        co_return std::unexpected(std::move(*mounted));
    auto disk = co_await app::open_disk_in_space(state, std::move(name));
    if (!disk) co_return std::unexpected(std::move(disk.error()));
    co_return co_await publish_as_sync(*disk);
}

CommandRow publish_disk_row() {
    return async_command<publish_disk_command>("publish_disk", Arg<Text>{"name"});
}

}  // namespace velmora::commands
