// The release of a MountHandle: the unmount sequence.

#include <fmt/format.h>

#include <chrono>
#include <velmora/fs/activity.hpp>
#include <velmora/fs/file_flush.hpp>
#include <velmora/fs/incomplete_copies.hpp>
#include <velmora/mount/disk_saves.hpp>
#include <velmora/mount/drive_notices.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/mount/mount_trace.hpp>

#include "drain.hpp"
#include "drive_callbacks.hpp"

namespace velmora::mount {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kUnmountDrainWindow = std::chrono::seconds(3);

std::vector<std::uint64_t> copies_in_progress(MountHandle& handle) {
    std::lock_guard lock(handle.fs->mutex);
    return fs::copies_in_progress(handle.fs->state);
}

// The copies the host cut off go to the trash; what else it cut off is closed as the programs'
// own close would have done, its content staged.
void settle_cut_off_handles(MountHandle& handle, const std::vector<std::uint64_t>& copies) {
    std::unique_lock lock(handle.fs->mutex);
    const std::vector<std::string> trashed = fs::trash_cut_off_copies(handle.fs->state, copies);
    std::vector<std::uint64_t> left;
    for (const auto& [id, file] : handle.fs->state.handles) left.push_back(id);
    for (const std::uint64_t id : left) {
        static_cast<void>(run_on_mount_runtime(fs::fs_close(handle.fs->state, id)));
    }
    lock.unlock();
    if (!left.empty()) handle.dirty->store(true);
    if (trashed.empty()) return;
    handle.dirty->store(true);
    trace_line_always(
        "unmount.copie_incomplete",
        fmt::format("nel_cestino={} prima={}", trashed.size(), file_tag(trashed.front())));
    for (const std::string& path : trashed) {
        trace("unmount.copie_incomplete", "nel cestino: {}", path);
    }
}

// Uploads what it can within the window; a pass already started is finished.
std::uint64_t drain_for_a_while(MountHandle& handle) {
    const auto started = Clock::now();
    const std::atomic<bool> never_stop{false};
    while (drain(*handle.fs, kUnmountDrainBatch, never_stop, *handle.upload_rate) &&
           Clock::now() - started < kUnmountDrainWindow) {
    }
    std::unique_lock lock(handle.fs->mutex);
    const std::uint64_t leftover = fs::pending_upload_count(handle.fs->state);
    lock.unlock();
    const std::string text =
        fmt::format("ms={} leftover={}", trace_millis(Clock::now() - started), leftover);
    if (leftover > 0) {
        trace_line_always("unmount.drain", text);
    } else {
        trace_line("unmount.drain", text);
    }
    return leftover;
}

// Content that could be kept nowhere, its storages refusing it and the disk having no chunk
// cache, is lost with the handle: said, with the storage's reason.
void trace_unstored_files(MountHandle& handle) {
    std::lock_guard lock(handle.fs->mutex);
    const std::uint64_t unstored = fs::unstored_closed_files(handle.fs->state);
    if (unstored == 0) return;
    const auto& failure = handle.fs->state.disk.upload_failure;
    trace_line_always("unmount.non_salvati",
                      fmt::format("file={} motivo={}", unstored,
                                  failure ? failure->message() : std::string("sconosciuto")));
}

void unmount(MountHandle& handle) {
    const auto started = Clock::now();
    const auto total = [&](std::string_view suffix) {
        trace("unmount.total", "ms={}{}", trace_millis(Clock::now() - started), suffix);
    };
    // Seen before the host closes anything: which copies were still being written.
    const std::vector<std::uint64_t> copies = copies_in_progress(handle);
    if (handle.host) {
        AttachedDrive drive = std::move(*handle.host);
        handle.host.reset();
        release_drive(std::move(drive));
    }
    handle.stop->store(true);
    if (handle.worker) {
        if (handle.worker->joinable()) handle.worker->join();
        handle.worker.reset();
    }
    if (handle.purged.load()) {
        total(" abbandonato=1");
        return;
    }
    if (handle.finalized->load()) {
        total(" bg_finalized=1");
        return;
    }
    trace("unmount.join", "ms={} read_only={}", trace_millis(Clock::now() - started),
          handle.read_only);
    settle_cut_off_handles(handle, copies);
    if (!handle.read_only) {
        // What the files closed last hold is stored before the drain, which may take seconds: a
        // process ended meanwhile would lose it, the worker being stopped.
        static_cast<void>(save_state(*handle.fs, *handle.save_lock, SaveMode::Journal));
        const std::uint64_t leftover = drain_for_a_while(handle);
        finalize_step(*handle.fs, *handle.save_lock, *handle.dirty, handle.policy, false,
                      leftover > 0);
        trace_unstored_files(handle);
    }
    total("");
}

}  // namespace

// The shell is told first; the host then takes the drive away, lets open handles close for a
// bounded time, cuts off the rest and returns once no callback runs any more.
void release_drive(AttachedDrive drive) {
    notify_drive_removed(drive.change_notify, drive.mount_point);
    drive.host->remove_mount_point();
    drive.host->stop_dispatcher();
}

MountHandle::~MountHandle() {
    if (fs) unmount(*this);
}

}  // namespace velmora::mount
