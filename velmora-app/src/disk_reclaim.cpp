#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <velmora/app/backup_gate.hpp>
#include <velmora/app/disk_objects_removal.hpp>
#include <velmora/app/disk_reclaim.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/engine/disk_local_dirs.hpp>
#include <velmora/engine/space_backends.hpp>
#include <velmora/engine/unfinished_disk_removal.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/secure_reclaims.hpp>

namespace velmora::app {
namespace {

using Outcome = storage::Result<void>;

// The space under the session lock, released before the catalog is touched.
Task<std::shared_ptr<const engine::Space>> chosen_space(AppState& app, const std::string& space) {
    const auto guard = co_await app.session.mutex.lock();
    auto chosen = select_space(app.session.session, space);
    co_return chosen ? std::move(*chosen) : nullptr;
}

// A secure purge's record goes with its entry.
Task<void> remove_catalog_entry(AppState& app, const std::string& space, const DiskId& id,
                                const std::string& id_text, bool secure) {
    const auto chosen = co_await chosen_space(app, space);
    if (!chosen) co_return;
    bool found = false;
    const auto written = co_await state::update_disk_catalog(
        chosen->records(),
        [&](std::vector<state::DiskEntry>& entries) -> std::expected<void, state::CoreError> {
            const auto entry = std::ranges::find_if(entries, [&](const state::DiskEntry& e) {
                return e.id == id && e.reclaiming.has_value();
            });
            if (entry == entries.end()) {
                return std::unexpected(state::CoreError(state::CoreError::Kind::DiskNotFound));
            }
            found = true;
            entries.erase(entry);
            return {};
        });
    if (!written) {
        if (found)
            shell_log("reclaim_finalize id=" + id_text + " err=" + written.error().message());
        co_return;
    }
    engine::remove_orphan_disk_dirs(*chosen, *written);
    if (!secure) co_return;
    const auto forgotten = co_await state::save_secure_reclaim(chosen->records(), id, false);
    if (!forgotten)
        shell_log("reclaim_finalize id=" + id_text + " err=" + forgotten.error().message());
}

// Takes the count back on every way out of the task.
struct ActiveReclaim {
    explicit ActiveReclaim(std::shared_ptr<std::atomic<std::uint32_t>> counter)
        : counter_(std::move(counter)) {
        counter_->fetch_add(1);
    }
    ActiveReclaim(const ActiveReclaim&) = delete;
    ActiveReclaim& operator=(const ActiveReclaim&) = delete;
    ~ActiveReclaim() { counter_->fetch_sub(1); }

  private:
    std::shared_ptr<std::atomic<std::uint32_t>> counter_;
};

struct ReclaimJob {
    std::string space;
    DiskId id;
    state::BackendList backends;
    bool secure = false;
};

// A purge cut after its mark may have left the disk's records: they go before its objects.
Task<Outcome> remove_disk_records(const engine::Space& space, const state::DiskEntry& entry,
                                  bool secure) {
    const std::shared_ptr<storage::BlobStore> store = space.disk_record_store(entry.mode);
    const std::string prefix = state::disk_records_prefix(entry.id);
    // Two awaits in one conditional expression are miscompiled by g++ 12.
    Outcome removed;
    if (secure) {
        removed = co_await store->remove_prefix_secure(prefix);
    } else {
        removed = co_await store->remove_prefix(prefix);
    }
    co_return removed;
}

// A space whose purges cannot be told apart is left for the next resume: a secure purge is
// never finished as a plain one.
Task<void> add_jobs(std::vector<ReclaimJob>& jobs, std::shared_ptr<const engine::Space> space,
                    std::string_view space_text) {
    if (!space) co_return;
    const auto entries = co_await state::load_reclaiming_disk_entries(space->records());
    if (!entries) co_return;
    const auto secure = co_await state::load_secure_reclaims(space->records());
    if (!secure) co_return;
    for (const state::DiskEntry& entry : *entries) {
        auto backends = engine::disk_backends_with_move_target(*space, entry);
        if (!backends) continue;
        const bool secure_purge = secure->contains(entry.id);
        const auto records = co_await remove_disk_records(*space, entry, secure_purge);
        if (!records) {
            shell_log("reclaim id=" + state::disk_id_text(entry.id) +
                      " err=" + state::CoreError::from_storage(records.error()).message());
            continue;
        }
        jobs.push_back(
            {std::string(space_text), entry.id, std::move(backends->backends), secure_purge});
    }
}

}  // namespace

state::ProgressCallback reclaim_progress_callback(std::string space, std::string id_text,
                                                  std::shared_ptr<ReclaimProgress> progress) {
    return [key = DiskKey{std::move(space), std::move(id_text)}, progress = std::move(progress)](
               std::uint64_t done, std::uint64_t total) {
        progress->with([&](auto& map) { map[key] = {done, total}; });
    };
}

Task<void> reclaim_task(std::shared_ptr<AppState> app, std::string space, DiskId id,
                        state::BackendList backends, bool secure) {
    const ActiveReclaim active(app->reclaims_active);
    // The disk's folders lie in the data folder a backup may be reading.
    const GateHold change = co_await await_disk_change(*app, space);
    const std::string id_text = state::disk_id_text(id);
    const std::string prefix = "disks/" + id_text + "/";
    const DiskKey progress_key{canonical_space(space), id_text};
    // Two awaits in one conditional expression are miscompiled by g++ 12.
    Outcome removed;
    if (secure) {
        removed = co_await remove_disk_objects_securely(backends, prefix);
    } else {
        const auto progress =
            reclaim_progress_callback(progress_key.first, id_text, app->reclaim_progress);
        removed = co_await remove_disk_objects(backends, prefix, progress);
    }
    app->reclaim_progress->with([&](auto& map) { map.erase(progress_key); });
    if (!removed) {
        shell_log("reclaim id=" + id_text +
                  " err=" + state::CoreError::from_storage(removed.error()).message());
        co_return;
    }
    co_await remove_catalog_entry(*app, space, id, id_text, secure);
}

Task<void> resume_reclaims(std::shared_ptr<AppState> app) {
    std::shared_ptr<const engine::Space> local;
    std::shared_ptr<const engine::Space> cloud;
    {
        const auto guard = co_await app->session.mutex.lock();
        local = app->session.session.local_space;
        if (app->session.session.cloud) cloud = app->session.session.cloud->space;
    }
    // The catalogs are read after the lock is released, so commands do not wait on them. The
    // leftovers and records removed here lie in the data folder a backup may be reading.
    std::vector<ReclaimJob> jobs;
    for (const auto& [space, text] :
         {std::pair{local, kLocalSpace}, std::pair{cloud, kCloudSpace}}) {
        if (!space) continue;
        const GateHold change = co_await await_disk_change(*app, std::string(text));
        co_await engine::remove_unfinished_disks(*space);
        co_await add_jobs(jobs, space, text);
    }
    const auto executor = co_await boost::asio::this_coro::executor;
    for (ReclaimJob& job : jobs) {
        boost::asio::co_spawn(
            executor,
            reclaim_task(app, std::move(job.space), job.id, std::move(job.backends), job.secure),
            boost::asio::detached);
    }
}

}  // namespace velmora::app
