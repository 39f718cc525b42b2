/*
 * Makes a kept version of a cloud disk its current state again. recover_disk takes the disk's lock
 * and then the session mutex, holds both to the end, and refuses a mounted disk or one with local
 * state not yet published. restore_version reads and opens the version and checks its chunks
 * before it changes any record. Its writes then follow a set order: witness removed, state put,
 * mirror brought in line, journal removed.
 */
#include <velmora/app/disk_locks.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/history/cloud_recover_disk.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/local_state_dir.hpp>

#include "cloud_disk_lookup.hpp"
#include "stored_disk_state.hpp"

namespace velmora::commands {
namespace {

using Recovery = std::expected<void, std::string>;

std::string recover_unmount_first_error() {
    return app::i18n_error("err.smonta_prima.ripristina", {},
                           "Smonta il disco prima di ripristinare una versione precedente.");
}

std::string local_changes_error() {
    return app::i18n_error("err.ripristina.modifiche_locali", {},
                           "Il disco ha modifiche non ancora pubblicate: pubblicale prima di "
                           "ripristinare una versione precedente.");
}

std::string freed_data_error() {
    return app::i18n_error("err.ripristina.dati_liberati", {},
                           "Questa versione usa dati liberati in seguito: non si può ripristinare.");
}

bool mounted_in_cloud(app::AppState& state, const std::string& name) {
    const app::DiskKey key = app::disk_key(app::kCloudSpace, name);
    return state.mounts.with([&](const auto& mounts) { return mounts.contains(key); });
}

bool has_unpublished_local_state(const engine::Space& space, const DiskId& disk_id) {
    // A space without a pending directory has no local state to look for, so the answer is false.
    return space.pending_dir() &&
           state::local_state_exists_at(*space.pending_dir() / state::disk_id_text(disk_id));
}

// Whether the version's chunks still lie where it says, judged by the current state record;
// true when that record cannot be read or opened.
Task<bool> version_still_readable(storage::BlobStore& store, const std::string& key,
                                  const crypto::LockedKey& state_key,
                                  const state::DiskState& version) {
    const auto stored = co_await store.get(key);
    // Without the current placement there is nothing to compare with. Answering false here would
    // bar the way back from a current record that is missing or damaged.
    if (!stored) co_return true;
    const auto current = open_stored_state(*stored, state_key);
    if (!current) co_return true;
    // A single hit from unplaced_chunk is enough for false, which ends the restore while the
    // records are still as they were.
    co_return !unplaced_chunk(version.placement, current->placement);
}

// The local copy that an opening without connection reads follows the restored state; where it
// cannot be written it goes, so that such an opening never shows the state from before.
Task<void> mirror_restored_state(storage::BlobStore& mirror, const std::string& key,
                                 std::span<const std::uint8_t> bytes, const std::string& journal) {
    // Failures on the mirror are dropped, here and in the removals below: the task returns
    // nothing, so the outcome of the restore rests on the primary store alone.
    const auto put = co_await mirror.put(key, bytes);
    if (!put) {
        const auto removed = co_await mirror.remove(key);
        static_cast<void>(removed);
    }
    const auto journal_removed = co_await mirror.remove_prefix(journal);
    static_cast<void>(journal_removed);
}

// The version made the current state, the journal gone.
Task<Recovery> restore_version(const CloudDisk& disk, std::uint64_t at) {
    storage::BlobStore& store = *disk.space->record_store();
    const std::string key = state::state_object_key(disk.entry.id);
    // These bytes serve twice: they are opened below to check the version, and later put back
    // unaltered as the current record, with no new encryption.
    const auto kept = co_await store.get_at(key, at);
    if (!kept) co_return std::unexpected(record_store_error(kept.error()));
    const auto state_key = co_await disk_state_key(*disk.space, disk.entry.id);
    if (!state_key) co_return std::unexpected(state_key.error().message());
    const auto version = open_stored_state(*kept, *state_key);
    if (!version) co_return std::unexpected(version.error().message());
    const bool readable = co_await version_still_readable(store, key, *state_key, *version);
    if (!readable) co_return std::unexpected(freed_data_error());

    // No witness may name the state replaced (state/state_witness.hpp).
    const auto unwitnessed = co_await store.remove(state::state_witness_key(disk.entry.id));
    // Stopping here leaves the current state record untouched, as the put comes only after the
    // witness is gone.
    if (!unwitnessed) co_return std::unexpected(record_store_error(unwitnessed.error()));
    const auto put = co_await store.put(key, *kept);
    if (!put) co_return std::unexpected(record_store_error(put.error()));
    const std::string journal = state::journal_prefix(disk.entry.id);
    if (const auto& mirror = disk.space->mirror_store()) {
        co_await mirror_restored_state(*mirror, key, *kept, journal);
    }
    auto removed = co_await store.remove_prefix(journal);
    // One more try before giving up: the restored state is already in place by now, so an error
    // from here on no longer means that the old state still stands.
    if (!removed) removed = co_await store.remove_prefix(journal);
    if (!removed) co_return std::unexpected(record_store_error(removed.error()));
    co_return Recovery{};
}

Task<Recovery> recover_disk(app::AppState& state, std::string name, std::uint64_t at) {
    // Answers at once for a disk already mounted, without waiting for a lock that another
    // operation may hold.
    if (mounted_in_cloud(state, name)) co_return std::unexpected(recover_unmount_first_error());
    // Declared before the guard, so that the mutex outlives it: locals are destroyed in reverse
    // order.
    const std::shared_ptr<app::AsyncMutex> disk_lock =
        app::open_named_disk(state, app::kCloudSpace, name);
    const auto held = co_await disk_lock->lock();
    // The disk may have been mounted during the wait for the lock, so the first look no longer
    // counts.
    if (mounted_in_cloud(state, name)) co_return std::unexpected(recover_unmount_first_error());

    const auto session = co_await state.session.mutex.lock();
    const auto disk = co_await find_cloud_disk(state.session.session, std::move(name));
    if (!disk) co_return std::unexpected(disk.error());
    // Comes after the look-up because the local folder is named by the disk id, which the catalog
    // entry supplies.
    if (has_unpublished_local_state(*disk->space, disk->entry.id))
        co_return std::unexpected(local_changes_error());
    co_return co_await restore_version(*disk, at);
}

Task<void> cloud_recover_disk_command(CommandContext& context, std::string name,
                                      std::uint64_t at) {
    reply_outcome(context.call.reply, co_await recover_disk(*context.state, std::move(name), at));
}

}  // namespace

CommandRow cloud_recover_disk_row() {
    return async_command<cloud_recover_disk_command>("cloud_recover_disk", Arg<Text>{"name"},
                                                     Arg<U64>{"at"});
}

}  // namespace velmora::commands
