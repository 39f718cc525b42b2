/*
 * Takes a snapshot of a disk whether it is mounted or not. A mounted disk is handled by a job on
 * its live state, which publishes online when the cloud space is chosen and its session is online;
 * otherwise the closed disk is opened under the command's access and the engine takes the
 * snapshot. Each way yields the snapshot's number or an error text. The answer is then put
 * together from that number, the label and the time read at the start.
 */
#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/history/snapshot_create.hpp>
#include <velmora/commands/jobs/mount_jobs.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/snapshots.hpp>

namespace velmora::commands {
namespace {

using SeqAnswer = std::expected<std::uint64_t, std::string>;

// Any other space answers at once, without waiting for the session lock. For the cloud space the
// lock is held just while the flag is read, so the answer describes that moment.
Task<bool> publishes_online(app::AppState& state, const std::string& space) {
    if (space != app::kCloudSpace) co_return false;
    const auto session = co_await state.session.mutex.lock();
    const auto& cloud = state.session.session.cloud;
    co_return cloud && cloud->online;
}

// Gets no created_at, unlike the way over the closed disk, which passes it on to the engine.
Task<SeqAnswer> snapshot_mounted_disk(app::AppState& state, boost::asio::any_io_executor pool,
                                      const std::string& space, mount::MountAccess disk,
                                      std::string label) {
    if (co_await publishes_online(state, space)) {
        auto published =
            co_await publish_manual_job(std::move(pool), std::move(disk), std::move(label));
        // The two jobs' errors go through different wrappers, so the branches cannot share one
        // error path.
        if (!published) co_return std::unexpected(app::copy_in_progress_error(published.error()));
        co_return *published;
    }
    auto taken = co_await snapshot_create_job(std::move(pool), std::move(disk), std::move(label));
    if (!taken) co_return std::unexpected(app::session_expired_error(taken.error()));
    co_return std::move(*taken);
}

// The access is only borrowed: the caller keeps it alive until the snapshot is done, as the space
// opened here belongs to it.
Task<SeqAnswer> snapshot_closed_disk(const DiskAccess& access, std::string name, std::string label,
                                     std::uint64_t created_at) {
    auto disk = co_await engine::open_existing_disk(*access.space, std::move(name));
    if (!disk) co_return std::unexpected(disk.error().message());
    const auto seq = co_await engine::take_snapshot(*disk, std::move(label), created_at);
    if (!seq) co_return std::unexpected(seq.error().message());
    co_return *seq;
}

// The snapshot's number, on the live state when the disk is mounted, else on the closed disk.
Task<SeqAnswer> take_disk_snapshot(app::AppState& state, boost::asio::any_io_executor pool,
                                   std::string space, std::string name, std::string label,
                                   std::uint64_t created_at) {
    auto mounted = mounted_disk_handle(state, space, name);
    // The lookup's error is dropped on purpose: no mount means that the closed disk is the one to
    // use.
    if (!mounted) {
        auto access = co_await disk_for_command(state, space, name, "punto");
        if (!access) co_return std::unexpected(std::move(access.error()));
        // A mount that finished while the lock was awaited holds the disk now.
        mounted = mounted_disk_handle(state, space, name);
        // The access stays in this block until the closed disk's snapshot has finished. If a mount
        // has appeared instead, the block ends and gives the access up before the job on the live
        // state starts.
        if (!mounted)
            co_return co_await snapshot_closed_disk(*access, std::move(name), std::move(label),
                                                    created_at);
    }
    co_return co_await snapshot_mounted_disk(state, std::move(pool), space, std::move(*mounted),
                                             std::move(label));
}

Task<void> snapshot_create_command(CommandContext& context, std::string name, std::string space,
                                   std::string label) {
    reply_outcome(context.call.reply,
                  co_await snapshot_create(*context.state, context.app.blocking_pool(),
                                           std::move(space), std::move(name), std::move(label)));
}

}  // namespace

Task<std::expected<SnapshotInfo, std::string>> snapshot_create(app::AppState& state,
                                                               boost::asio::any_io_executor pool,
                                                               std::string space, std::string name,
                                                               std::string label) {
    // Read before anything is awaited: a request made at 1000 that waits 30 seconds for the disk
    // still answers with 1000.
    const std::uint64_t created_at = state.snapshot_clock();
    // The label is copied here because the answer below needs it again; space and name are not
    // used afterwards and are moved.
    const auto seq = co_await take_disk_snapshot(state, std::move(pool), std::move(space),
                                                 std::move(name), label, created_at);
    if (!seq) co_return std::unexpected(seq.error());
    // The answer's summary is the empty one, whatever the stored record holds.
    co_return SnapshotInfo{.seq = *seq,
                           .label = std::move(label),
                           .created_at = created_at,
                           .automatic = false,
                           .summary = {}};
}

CommandRow snapshot_create_row() {
    return async_command<snapshot_create_command>("snapshot_create", Arg<Text>{"name"},
                                                  Arg<Space>{"space"}, Arg<Text>{"label"});
}

}  // namespace velmora::commands
