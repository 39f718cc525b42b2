#include "disk_worker.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <velmora/fs/activity.hpp>
#include <velmora/fs/disk_services.hpp>
#include <velmora/fs/file_time.hpp>
#include <velmora/mount/disk_saves.hpp>
#include <velmora/mount/mount_trace.hpp>
#include <velmora/storage/session_expiry.hpp>

#include "drain.hpp"

namespace velmora::mount {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kTurn = 200ms;
constexpr auto kIdleFinalisingPause = 500ms;
constexpr auto kRetryEvery = 15s;
// A storage that refused every upload of a pass is asked again only after this pause.
constexpr auto kRefusedDrainPause = 5s;
constexpr auto kSaveEvery = 1500ms;
constexpr std::uint32_t kStallTurns = 40;

// An offline disk gets its mark cleared when there is work for the network and nothing known
// forbids trying: its authorisation intact and the account session not expired.
void retry_network(SharedFs& shared) {
    std::unique_lock lock(shared.mutex);
    if (!shared.state.disk.offline || fs::auth_revoked(shared.state) ||
        storage::session_expired()) {
        return;
    }
    const std::uint64_t pending = fs::pending_upload_count(shared.state);
    lock.unlock();
    if (pending == 0) return;
    lock.lock();
    shared.state.disk.offline = false;
    lock.unlock();
    trace_line("offline.retry", "riprovo la rete (auto-recovery)");
}

bool uploads_refused(SharedFs& shared) {
    std::lock_guard lock(shared.mutex);
    return shared.state.disk.upload_failure.has_value();
}

bool unstored_closed_files_wait(SharedFs& shared) {
    std::lock_guard lock(shared.mutex);
    return fs::unstored_closed_files(shared.state) > 0;
}

bool journal_worth_folding(SharedFs& shared) {
    std::lock_guard lock(shared.mutex);
    return fs::journal_worth_folding(shared.state);
}

// The save of a changed state, at most every 1.5 s; a closed file that could not be stored is
// tried again at every one. A drive left unchanged since the last of them has its journal
// folded into a whole state, which an fsync would otherwise pay for once the journal is full.
// None while the disk finalises: its finalisation saves it.
void save_if_due(const WorkerShares& shares, Clock::time_point& last_save) {
    if (shares.finalize_requested->load() || Clock::now() - last_save < kSaveEvery) return;
    if (shares.dirty->exchange(false) || unstored_closed_files_wait(*shares.fs)) {
        save_state(*shares.fs, *shares.save_lock, SaveMode::Journal);
    } else if (journal_worth_folding(*shares.fs)) {
        save_state(*shares.fs, *shares.save_lock, SaveMode::FullState);
    } else {
        return;
    }
    last_save = Clock::now();
}

struct FinalisingView {
    std::uint64_t leftover = 0;
    bool offline = false;
    bool revoked = false;
};

FinalisingView finalising_view(SharedFs& shared) {
    std::lock_guard lock(shared.mutex);
    return {fs::pending_upload_count(shared.state), shared.state.disk.offline,
            fs::auth_revoked(shared.state)};
}

// False, nothing done, when a drive was attached since finalisation was asked for.
bool finalise(const WorkerShares& shares, const FinalisingView& view, bool expired,
              std::uint32_t idle_turns) {
    std::lock_guard finalising(*shares.finalise_lock);
    if (!shares.finalize_requested->load()) return false;
    if (shares.before_finalise) shares.before_finalise();
    const auto started = Clock::now();
    finalize_step(*shares.fs, *shares.save_lock, *shares.dirty, shares.policy, false,
                  view.leftover > 0);
    shares.finalized->store(true);
    const std::string text =
        fmt::format("ms={} leftover={} offline={} reauth={} sessione_scaduta={} stall={}",
                    trace_millis(Clock::now() - started), view.leftover, view.offline, view.revoked,
                    expired, idle_turns);
    if (view.leftover > 0) {
        trace_line_always("deferred.finalize", text);
    } else {
        trace_line("deferred.finalize", text);
    }
    return true;
}

void worker_loop(WorkerShares shares) {
    auto last_save = Clock::now();
    auto last_snapshot = last_save;
    auto last_retry = last_save;
    auto drain_paused_until = last_save;
    std::uint32_t idle_turns = 0;
    // A long upload pass does not hold the saves up: files closed meanwhile are stored at the
    // usual pace, not once the uploads end.
    const auto save_meanwhile = [&] { save_if_due(shares, last_save); };
    for (;;) {
        if (shares.stop->load()) return;
        std::this_thread::sleep_for(kTurn);
        if (Clock::now() - last_retry >= kRetryEvery) {
            retry_network(*shares.fs);
            last_retry = Clock::now();
        }
        bool progressed = false;
        bool refused = false;  // a pass ran this turn and the storages took none of it
        if (Clock::now() >= drain_paused_until) {
            while (!shares.stop->load() && drain(*shares.fs, kWorkerDrainBatch, *shares.stop,
                                                 *shares.upload_rate, save_meanwhile)) {
                progressed = true;
                shares.dirty->store(true);
                save_meanwhile();
            }
            refused = !progressed && uploads_refused(*shares.fs);
            if (refused) drain_paused_until = Clock::now() + kRefusedDrainPause;
        }

        if (shares.finalize_requested->load()) {
            const FinalisingView view = finalising_view(*shares.fs);
            idle_turns = progressed ? 0 : idle_turns + 1;
            const bool expired = storage::session_expired();
            // What the storages refused at this close waits staged for the next mount.
            if (view.leftover == 0 || view.offline || refused || view.revoked || expired ||
                idle_turns >= kStallTurns) {
                if (finalise(shares, view, expired, idle_turns)) return;
                continue;
            }
            if (!progressed) std::this_thread::sleep_for(kIdleFinalisingPause);
            continue;
        }
        save_if_due(shares, last_save);
        if (shares.policy.enabled != 0 && shares.policy.interval_secs != 0 &&
            fs::whole_seconds_since(last_snapshot) >= shares.policy.interval_secs) {
            auto_snapshot(*shares.fs, *shares.save_lock, fs::unix_seconds_now(), shares.policy);
            last_snapshot = Clock::now();
        }
    }
}

}  // namespace

WorkerShares worker_shares(const MountHandle& handle) {
    return {handle.policy,         handle.stop,      handle.fs,
            handle.upload_rate,    handle.dirty,     handle.finalize_requested,
            handle.save_lock,      handle.finalized, handle.finalise_lock,
            handle.before_finalise};
}

std::thread start_worker(WorkerShares shares) {
    try {
        return std::thread(worker_loop, std::move(shares));
    } catch (const std::system_error& cause) {
        std::fprintf(stderr, "thread del disco: %s\n", cause.what());
        std::abort();
    }
}

}  // namespace velmora::mount
