/*
 * Mounts a disk at a drive letter and answers whether its state is in the earlier format. The
 * table is looked at first: a disk with a running drive is refused, and one that is open without a
 * drive gets a drive back without being reopened. Otherwise the mount registers the change and the
 * operation, selects the space, waits for the disk's lock and looks at the table again. Only then
 * does it open the disk, start the drive, put the handle in the table and show the drive in
 * Explorer.
 */
#include <chrono>
#include <velmora/app/backup_gate.hpp>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/disk_locks.hpp>
#include <velmora/app/explorer.hpp>
#include <velmora/app/operations.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disk_access/mount_at_letter.hpp>
#include <velmora/commands/disk_access/mount_snapshot_policy.hpp>
#include <velmora/commands/texts/error_texts.hpp>
#include <velmora/commands/texts/log_value.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/mount/mount_trace.hpp>
#include <velmora/state/disk_sizes.hpp>
#include <velmora/types/task_set.hpp>
#include <velmora/winfsp/mount_root.hpp>

namespace velmora::commands {
namespace {

using MountClock = std::chrono::steady_clock;
using MountTable = std::map<app::DiskKey, std::shared_ptr<mount::MountHandle>>;
using MountAnswer = std::expected<bool, std::string>;

std::string already_mounted_error() {
    return app::i18n_error("err.disco.gia_montato", {}, "Disco già montato.");
}

std::string letter_in_use_error(const std::string& drive) {
    const app::ErrorParameter parameters[] = {{"lettera", drive}};
    return app::i18n_error("err.disco.lettera_occupata", parameters,
                           "La lettera " + drive + " è già in uso: scegline un'altra.");
}

// The start error is recognised by a code inside its text: when the code is there the user is
// asked for another letter, and other failures pass their text on.
std::string drive_start_error(const mount::MountError& error, const std::string& drive) {
    const std::string text = mount::mount_init_error_text(error);
    if (text.find(mount::kDriveInUseCode) != std::string::npos) return letter_in_use_error(drive);
    return app::session_expired_error(text);
}

winfsp::HostSettings drive_host_settings() {
    return {.mount_root = winfsp::mount_root(app::data_dir())};
}

std::string millis_since(MountClock::time_point start) {
    return std::to_string(mount::trace_millis(MountClock::now() - start));
}

// The marks are a set, so marking a disk again on a later mount changes nothing.
void mark_previous_format(app::AppState& state, const app::DiskKey& key) {
    state.legacy_format_disks->with([&](std::set<app::DiskKey>& marks) { marks.insert(key); });
}

// The first look at the table: the disk mounted already, or a drive given back to its handle
// (`drive` the one used, empty when none was tried), or nothing found.
struct TableLook {
    MountAnswer answer;
    std::string drive;
};

// Runs inside the table's lock, drive start included, so no other task can reattach the same
// handle meanwhile. No value means that the key is absent and a full mount is needed.
std::optional<TableLook> look_or_reattach(MountTable& mounts, const app::DiskKey& key,
                                          const Drive& drive,
                                          const shell::ChangeNoticeSink& change_notify) {
    const auto found = mounts.find(key);
    if (found == mounts.end()) return std::nullopt;
    mount::MountHandle* handle = found->second.get();
    // A null handle is refused like a running one: the key is occupied, but there is nothing to
    // attach a drive to.
    if (handle == nullptr || handle->host)
        return TableLook{std::unexpected(already_mounted_error()), {}};
    // A handle that remembers a mount point gets that one back, even if the caller asked for
    // another letter; the requested drive serves only when none is remembered.
    std::string used = handle->mount_point.empty() ? drive.text() : handle->mount_point;
    const auto attached = mount::attach_drive(*handle, used, drive_host_settings(), change_notify);
    if (!attached)
        return TableLook{std::unexpected(drive_start_error(attached.error(), used)), used};
    return TableLook{mount::state_format_is_old(*handle), std::move(used)};
}

// Runs after the table's lock is released, as opening Explorer and writing the log need no hold on
// the table. A failed look passes straight through, without Explorer, log line or mark.
MountAnswer after_reattach(app::AppState& state, const app::DiskKey& key, TableLook look,
                           MountClock::time_point start) {
    if (!look.answer) return std::move(look.answer);
    app::open_explorer(state, look.drive);
    app::log_timing("mount.reattach ms=" + millis_since(start) + " name=" + log_value(key.second) +
                    " (ri-aggancio, no riapertura)");
    if (*look.answer) mark_previous_format(state, key);
    return std::move(look.answer);
}

Task<std::expected<std::shared_ptr<const engine::Space>, std::string>> chosen_space(
    app::AppState& state, std::string_view space) {
    // The lock lasts until the coroutine ends; the shared pointer it returns keeps the space alive
    // from then on.
    const auto session = co_await state.session.mutex.lock();
    co_return app::select_space(state.session.session, space);
}

using DeclaredSizes = std::expected<state::DiskSizeMap, state::CoreError>;

// The space's declared sizes, read beside the disk's own records; the task holds the space.
Task<DeclaredSizes> read_declared_sizes(std::shared_ptr<const engine::Space> space) {
    co_return co_await state::load_disk_sizes(space->records());
}

// The fresh mount, under the disk's lock, of a disk the table does not hold.
Task<MountAnswer> open_and_start(app::AppState& state, const app::DiskKey& key, const Drive& drive,
                                 std::shared_ptr<const engine::Space> space,
                                 MountClock::time_point start) {
    // The sizes are read while the disk opens, so the mount waits for the slower of the two and
    // not for their sum.
    TaskSet<DeclaredSizes> sizes(co_await boost::asio::this_coro::executor, 1);
    sizes.start(0, read_declared_sizes(space));
    auto disk = co_await engine::open_disk(*space, key.second);
    if (!disk) co_return std::unexpected(command_error_text(disk.error()));
    // The result is collected only after the disk has opened, because the lookup below needs its
    // id.
    const DeclaredSizes read_sizes = (co_await sizes.next_finished()).value;
    // Sizes that could not be read do not stop the mount: it goes on without a declared size.
    const std::optional<std::uint64_t> declared =
        read_sizes ? state::declared_size_in(*read_sizes, disk->disk_id) : std::nullopt;
    const std::string open_ms = millis_since(start);
    const mount::SnapshotPolicy policy =
        co_await mount_snapshot_policy(state, key.first, key.second);
    // Both times count from the start of the mount, so open_ms=120 with ret_ms=150 means that
    // choosing the policy took 30 ms.
    const std::string ret_ms = millis_since(start);
    if (state.extra_steps.mount_start) state.extra_steps.mount_start();

    // The drive starts before the handle enters the table, so the table's lock is not held during
    // the start and a failure leaves no entry to take out.
    auto started = mount::mount_disk_thread(std::move(*disk), drive.text(), policy, declared,
                                            drive_host_settings(), state.change_notify);
    if (!started) co_return std::unexpected(drive_start_error(started.error(), drive.text()));
    const bool previous_format = mount::state_format_is_old(**started);
    std::shared_ptr<mount::MountHandle> handle = std::move(*started);
    // try_emplace receives a copy of the shared pointer, so `handle` still owns the drive if the
    // key turns out to be occupied.
    const bool inserted = state.mounts.with(
        [&](MountTable& mounts) { return mounts.try_emplace(key, handle).second; });
    // Every inserter holds the disk's lock, so the key is still free; were it not, the drive
    // just started stops as the answer leaves, outside the table's lock.
    if (!inserted) co_return std::unexpected(already_mounted_error());
    // Gives up the local share, so that an entry taken out of the table while Explorer opens is
    // not kept running by this task.
    handle.reset();

    if (previous_format) {
        mark_previous_format(state, key);
        app::log_timing("mount.formato_precedente name=" + log_value(key.second));
    }
    app::open_explorer(state, drive.text());
    app::log_timing("mount.total ms=" + millis_since(start) + " open_ms=" + open_ms + " ret_ms=" +
                    ret_ms + " name=" + log_value(key.second) + " drive=" + drive.text());
    co_return previous_format;
}

}  // namespace

// The strings are taken by value because they must survive the suspensions below; `key` has its
// own part in the table lookups on both sides of them.
Task<MountAnswer> mount_at_letter(app::AppState& state, std::string name, Drive drive,
                                  std::string space) {
    const auto start = MountClock::now();
    const app::DiskKey key = app::disk_key(space, name);
    // This look comes before any waiting, so a disk already in the table is answered without the
    // session's lock or the disk's.
    auto look = state.mounts.with([&](MountTable& mounts) {
        return look_or_reattach(mounts, key, drive, state.change_notify);
    });
    if (look) co_return after_reattach(state, key, std::move(*look), start);

    const auto change = app::begin_disk_change(state, space);
    if (!change) co_return std::unexpected(change.error());
    const auto operation = app::begin_operation(state, space, name, "apertura");
    const auto chosen = co_await chosen_space(state, space);
    if (!chosen) co_return std::unexpected(chosen.error());
    const auto disk_lock = app::open_named_disk(state, space, name);
    // Held until the mount has finished. Being declared after `disk_lock`, it is released before
    // the lock object goes.
    const auto held = co_await disk_lock->lock();
    // While this mount waited for the disk, the upload resume may have opened it in the
    // background: that session gets the drive, as it would have at the first look.
    look = state.mounts.with([&](MountTable& mounts) {
        return look_or_reattach(mounts, key, drive, state.change_notify);
    });
    if (look) co_return after_reattach(state, key, std::move(*look), start);
    co_return co_await open_and_start(state, key, drive, *chosen, start);
}

}  // namespace velmora::commands
