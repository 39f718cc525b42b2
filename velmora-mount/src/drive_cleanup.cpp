// Cleanup, Close, Rename and SetDelete: the callbacks that end an open and change names.
// Cleanup is where edits become stored data: the open's buffer is staged (a small file's by the
// stager, once closed), a modified file may record a version, and the shell is told the file
// changed.

#include <fmt/format.h>

#include <velmora/fs/closed_file_batches.hpp>
#include <velmora/fs/file_flush.hpp>
#include <velmora/fs/file_time.hpp>
#include <velmora/fs/file_versions.hpp>
#include <velmora/fs/open_handles.hpp>
#include <velmora/fs/path_times.hpp>
#include <velmora/fs/tree_operations.hpp>
#include <velmora/mount/drive_notices.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/mount/mount_trace.hpp>

#include "callback_texts.hpp"
#include "drive_callbacks.hpp"
#include "drive_shared.hpp"

namespace velmora::mount {

using winfsp::NtStatus;

void DriveCallbacks::cleanup(winfsp::FileContext& context, std::u16string_view,
                             std::uint32_t flags) {
    auto& drive_context = static_cast<DriveFileContext&>(context);
    const auto handle = drive_context.handle();
    trace("cleanup.enter", "{} flags={:#x}", path_of(drive_context), flags);

    if ((flags & winfsp::kCleanupDelete) != 0) {
        remove_on_cleanup(drive_context);
        return;
    }
    if (!handle) return;

    std::unique_lock lock(context_.fs->mutex);
    const bool left =
        close_goes_to_batch(*handle) || fs::content_left_to_its_writer(context_.fs->state, *handle);
    const auto flushed = left ? fs::FsResult<bool>(false) : flush_handle(*handle);
    const std::string path = held_path_of(drive_context);
    if (!flushed) {
        trace_line_always("cleanup.flush", fmt::format("{} : {}", file_tag(path),
                                                       fs::fs_error_text(flushed.error())));
    }
    fs::mark_handle_cleaned_up(context_.fs->state, *handle);
    // A removed file's path may name another file by now: nothing is recorded for it.
    const bool modified = fs::handle_is_modified(context_.fs->state, *handle) &&
                          !fs::handle_file_removed(context_.fs->state, *handle);
    lock.unlock();
    if (flushed.value_or(false)) mark_dirty();
    if (!modified) return;

    if (context_.policy_enabled) {
        lock.lock();
        static_cast<void>(fs::fs_record_version(context_.fs->state, path, fs::unix_seconds_now()));
        lock.unlock();
    }
    notify_item_updated(context_.change_notify, context_.mount_point, path);
}

void DriveCallbacks::remove_on_cleanup(DriveFileContext& drive_context) {
    const auto handle = drive_context.handle();
    std::unique_lock lock(context_.fs->mutex);
    if (handle) fs::mark_handle_cleaned_up(context_.fs->state, *handle);
    // The trash holds what closed files were closed with: a batch in flight is recorded first,
    // the files still waiting are staged (one that fails goes with its last stored content).
    context_.fs->closed_files_recorded.wait(
        lock, [&] { return !context_.fs->state.closed_files_in_flight; });
    const std::string path = held_path_of(drive_context);
    static_cast<void>(run_on_mount_runtime(fs::fs_stage_unstaged_below(context_.fs->state, path)));
    // Programs that still hold the file open read on what it held.
    auto removed = run_on_mount_runtime(fs::fs_keep_open_contents(context_.fs->state, path));
    if (removed) removed = fs::fs_remove(context_.fs->state, path);
    if (removed) fs::stamp_parent_folder(context_.fs->state, path);
    lock.unlock();
    if (removed) {
        trace("delete", "{} dir={} OK", path, drive_context.is_dir());
    } else {
        trace_line_always("delete",
                          fmt::format("{} dir={} ERR: {}", file_tag(path), drive_context.is_dir(),
                                      fs::fs_error_text(removed.error())));
    }
    mark_dirty();
}

void DriveCallbacks::close(std::unique_ptr<winfsp::FileContext> context) {
    auto& drive_context = static_cast<DriveFileContext&>(*context);
    const auto handle = drive_context.handle();
    if (!handle) {
        trace("close.enter", "{} h=-", path_of(drive_context));
        folders_.remove(drive_context);
        return;
    }
    std::unique_lock lock(context_.fs->mutex);
    const std::string path = held_path_of(drive_context);
    trace("close.enter", "{} h={}", path, *handle);
    // A changed handle whose program never closed it was cut off by the host: the unmount
    // decides what becomes of it (incomplete_copies.hpp), so it stays open here.
    if (fs::handle_is_modified(context_.fs->state, *handle) &&
        !fs::handle_is_cleaned_up(context_.fs->state, *handle)) {
        return;
    }
    if (close_goes_to_batch(*handle)) {
        const auto queued = fs::fs_close_to_batch(context_.fs->state, *handle);
        lock.unlock();
        if (queued) stager_.wake();
        mark_dirty();
        return;
    }
    // With nothing left to stage the close never waits: it runs here, without a hop.
    const auto closed = fs::flush_has_work(context_.fs->state, *handle)
                            ? run_on_mount_runtime(fs::fs_close(context_.fs->state, *handle))
                            : fs::fs_close_op(context_.fs->state, *handle);
    lock.unlock();
    if (!closed) {
        trace_line_always(
            "close", fmt::format("{} : {}", file_tag(path), fs::fs_error_text(closed.error())));
    }
    if (closed.value_or(false)) mark_dirty();
}

bool DriveCallbacks::close_goes_to_batch(std::uint64_t handle) {
    return !context_.policy_enabled && fs::close_can_batch(context_.fs->state, handle);
}

NtStatus DriveCallbacks::rename(winfsp::FileContext&, std::u16string_view file_name,
                                std::u16string_view new_file_name, bool replace_if_exists) {
    const std::string from = winfsp_path_to_utf8(file_name);
    const std::string to = winfsp_path_to_utf8(new_file_name);
    std::unique_lock lock(context_.fs->mutex);
    const std::string spelled_from = fs::dir_info_lookup(context_.fs->state, from).value_or(from);
    const auto renamed = fs::fs_rename(context_.fs->state, from, to, replace_if_exists);
    if (!renamed) {
        lock.unlock();
        trace_line_always("rename", fmt::format("{} -> {} : {}", file_tag(from), file_tag(to),
                                                fs::fs_error_text(renamed.error())));
        // Only a file replaces a file: a replacing rename onto a folder meets a taken name.
        return replace_if_exists ? change_failure_status(renamed.error())
                                 : NtStatus::InvalidDeviceRequest;
    }
    // File handles followed inside the fs layer; open folders follow here.
    folders_.rename(spelled_from, fs::dir_info_lookup(context_.fs->state, to).value_or(to));
    fs::stamp_parent_folder(context_.fs->state, from);
    fs::stamp_parent_folder(context_.fs->state, to);
    lock.unlock();
    trace("rename", "{} -> {} replace={}", from, to, replace_if_exists);
    mark_dirty();
    return NtStatus::Success;
}

NtStatus DriveCallbacks::set_delete(winfsp::FileContext& context, std::u16string_view,
                                    bool delete_file) {
    auto& drive_context = static_cast<DriveFileContext&>(context);
    trace("set_delete", "{} dir={} del={}", path_of(drive_context), drive_context.is_dir(),
          delete_file);
    return NtStatus::Success;
}

}  // namespace velmora::mount
