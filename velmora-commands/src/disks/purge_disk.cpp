#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <velmora/app/blocking_job.hpp>
#include <velmora/app/disk_reclaim.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/unix_clock.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/disk_access/view_registry.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/disks/mounted_disk_look.hpp>
#include <velmora/commands/disks/purge_disk.hpp>
#include <velmora/commands/texts/log_value.hpp>
#include <velmora/engine/disk_local_dirs.hpp>
#include <velmora/engine/space_backends.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_entry_lookup.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/secure_reclaims.hpp>

namespace velmora::commands {
namespace {

using PurgeStep = std::expected<void, std::string>;

std::string close_first_refusal() {
    return app::i18n_error("err.chiudi_prima.elimina", {},
                           "Chiudi il disco prima di eliminarlo definitivamente.");
}

// What the reclaim is started with once the disk's records are gone and its entry marked.
struct StartedPurge {
    DiskId id;
    state::BackendList backends;
};

Task<std::expected<state::DiskEntry, std::string>> entry_to_purge(const engine::Space& space,
                                                                  std::string_view name) {
    auto entries = co_await state::load_disk_catalog(space.records());
    if (!entries) co_return std::unexpected(entries.error().message());
    const state::DiskEntry* entry = state::find_unpurged_disk_entry(*entries, name);
    if (!entry)
        co_return std::unexpected(state::CoreError(state::CoreError::Kind::DiskNotFound).message());
    co_return *entry;
}

// The handle out of the table, marked purged; null when it has left the table meanwhile.
std::expected<std::shared_ptr<mount::MountHandle>, std::string> take_background_session(
    app::AppState& state, const app::DiskKey& key) {
    return state.mounts.with(
        [&](auto& mounts) -> std::expected<std::shared_ptr<mount::MountHandle>, std::string> {
            const auto found = mounts.find(key);
            if (found == mounts.end() || !found->second) return nullptr;
            if (found->second->host) return std::unexpected(close_first_refusal());
            std::shared_ptr<mount::MountHandle> taken = std::move(found->second);
            mounts.erase(found);
            mount::mark_purged(*taken);
            return taken;
        });
}

// Stops the disk's worker without its drain or finalisation; the release, which joins the
// worker's thread, runs on the blocking pool.
Task<PurgeStep> abandon_background_session(app::AppState& state,
                                           boost::asio::any_io_executor blocking_pool,
                                           const DiskPurge& purge) {
    auto taken = take_background_session(state, app::disk_key(purge.space, purge.name));
    if (!taken) co_return std::unexpected(std::move(taken.error()));
    if (!*taken) co_return PurgeStep{};
    // Named: g++ 12 mishandles a lambda made inside an awaited expression.
    auto release = [handle = std::move(*taken)]() mutable {
        handle.reset();
        return true;
    };
    auto released = co_await app::run_blocking(std::move(blocking_pool), std::move(release));
    if (!released) co_return std::unexpected(std::move(released.error()));
    app::log_timing("purge.drenaggio_abbandonato name=" + log_value(purge.name));
    co_return PurgeStep{};
}

// What still reads the disk goes before its records: a background session, stopped without its
// drain, and the disk's read-only views.
Task<PurgeStep> stop_readers(app::AppState& state, boost::asio::any_io_executor blocking_pool,
                             const DiskPurge& purge, bool background_session) {
    if (background_session) {
        const auto abandoned = co_await abandon_background_session(state, blocking_pool, purge);
        if (!abandoned) co_return abandoned;
    }
    co_return co_await close_disk_views(state, std::move(blocking_pool), purge.space, purge.name);
}

Task<PurgeStep> remove_records(const engine::Space& space, const state::DiskEntry& entry,
                               bool secure) {
    const std::shared_ptr<storage::BlobStore> store = space.disk_record_store(entry.mode);
    const std::string prefix = "disks/" + state::disk_id_text(entry.id) + "/";
    storage::Result<void> removed;
    if (secure) {
        removed = co_await store->remove_prefix_secure(prefix);
    } else {
        removed = co_await store->remove_prefix(prefix);
    }
    if (!removed)
        co_return std::unexpected(state::CoreError::from_storage(removed.error()).message());
    co_return PurgeStep{};
}

// The catalog as written once the entry of that id is marked as being reclaimed.
Task<std::expected<std::vector<state::DiskEntry>, std::string>> mark_reclaiming(
    const engine::Space& space, const DiskId& id, std::uint64_t now) {
    auto written = co_await state::update_disk_catalog(
        space.records(),
        [&](std::vector<state::DiskEntry>& entries) -> std::expected<void, state::CoreError> {
            const auto entry = std::ranges::find_if(
                entries, [&](const state::DiskEntry& e) { return e.id == id && !e.reclaiming; });
            if (entry == entries.end()) {
                return std::unexpected(state::CoreError(state::CoreError::Kind::DiskNotFound));
            }
            entry->reclaiming = now;
            return {};
        });
    if (!written) co_return std::unexpected(written.error().message());
    co_return std::move(*written);
}

void remove_local_folders(const engine::Space& space, const DiskId& id,
                          const std::vector<state::DiskEntry>& catalog) {
    engine::remove_disk_local_dirs(space, id);
    app::log_timing("purge.code_locali_rimosse disco=" + state::disk_id_text(id));
    engine::remove_orphan_disk_dirs(space, catalog);
}

// Steps 1 to 7, under the disk's lock and its operation, both released on return.
Task<std::expected<StartedPurge, std::string>> destroy_records(
    app::AppState& app_state, boost::asio::any_io_executor blocking_pool, const DiskPurge& purge) {
    const auto access = co_await disk_for_command(app_state, purge.space, purge.name, "elimina");
    if (!access) co_return std::unexpected(access.error());
    const auto mounted = look_in_mounts(app_state, purge.space, purge.name);
    if (mounted && mounted->drive_attached) co_return std::unexpected(close_first_refusal());
    const engine::Space& space = *access->space;

    const auto entry = co_await entry_to_purge(space, purge.name);
    if (!entry) co_return std::unexpected(entry.error());
    auto backends = engine::disk_backends_with_move_target(space, *entry);
    if (!backends) co_return std::unexpected(backends.error().message());
    const auto stopped =
        co_await stop_readers(app_state, std::move(blocking_pool), purge, mounted.has_value());
    if (!stopped) co_return std::unexpected(stopped.error());
    // Kept before anything is removed, so that a reclaim resumed later is as secure as asked.
    const auto kept = co_await state::save_secure_reclaim(space.records(), entry->id, purge.secure);
    if (!kept) co_return std::unexpected(kept.error().message());
    // The mark is stored before the first removal: from then on the disk is neither listed,
    // restored nor mounted, and a purge cut anywhere is finished by the next resumption.
    const auto marked = co_await mark_reclaiming(space, entry->id, app::unix_now_secs());
    if (!marked) co_return std::unexpected(marked.error());
    const auto removed = co_await remove_records(space, *entry, purge.secure);
    if (!removed) co_return std::unexpected(removed.error());
    remove_local_folders(space, entry->id, *marked);
    co_return StartedPurge{.id = entry->id, .backends = std::move(backends->backends)};
}

}  // namespace

Task<std::expected<void, std::string>> purge_disk(std::shared_ptr<app::AppState> state,
                                                  boost::asio::any_io_executor blocking_pool,
                                                  DiskPurge purge) {
    auto started = co_await destroy_records(*state, std::move(blocking_pool), purge);
    if (!started) co_return std::unexpected(std::move(started.error()));
    const auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(executor,
                          app::reclaim_task(std::move(state), std::move(purge.space), started->id,
                                            std::move(started->backends), purge.secure),
                          boost::asio::detached);
    co_return std::expected<void, std::string>{};
}

Task<void> purge_disk_row(CommandContext& context, std::string name, std::string space,
                          std::optional<bool> secure) {
    // Named: g++ 12 mishandles an aggregate made inside an awaited expression.
    DiskPurge purge{
        .name = std::move(name), .space = std::move(space), .secure = secure.value_or(false)};
    const auto outcome =
        co_await purge_disk(context.state, context.app.blocking_pool(), std::move(purge));
    reply_outcome(context.call.reply, outcome);
}

}  // namespace velmora::commands
