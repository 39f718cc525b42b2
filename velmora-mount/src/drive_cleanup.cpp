// Cleanup, Close, Rename and SetDelete: the callbacks that end an open and change names.
// Cleanup is where edits become stored data: the open's buffer is staged, a modified file may
// record a version, and the shell is told the file changed.

#include <fmt/format.h>

#include <velmora/fs/file_flush.hpp>
#include <velmora/fs/file_time.hpp>
#include <velmora/fs/file_versions.hpp>
#include <velmora/fs/open_handles.hpp>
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
    trace("cleanup.enter", "{} flags={:#x}", drive_context.path(), flags);
    const auto handle = drive_context.handle();

    if ((flags & winfsp::kCleanupDelete) != 0) {
        std::unique_lock lock(context_.fs->mutex);
        if (handle) fs::mark_handle_cleaned_up(context_.fs->state, *handle);
        const std::string path = drive_context.path();
        const auto removed = fs::fs_remove(context_.fs->state, path);
        if (removed) {
            trace("delete", "{} dir={} OK", path, drive_context.is_dir());
        } else {
            trace_line_always(
                "delete", fmt::format("{} dir={} ERR: {}", file_tag(path), drive_context.is_dir(),
                                      fs::fs_error_text(removed.error())));
        }
        lock.unlock();
        mark_dirty();
        return;
    }
    if (!handle) return;

    std::unique_lock lock(context_.fs->mutex);
    const auto flushed = run_on_mount_runtime(fs::fs_flush(context_.fs->state, *handle));
    if (!flushed) {
        trace_line_always("cleanup.flush", fmt::format("{} : {}", file_tag(drive_context.path()),
                                                       fs::fs_error_text(flushed.error())));
    }
    fs::mark_handle_cleaned_up(context_.fs->state, *handle);
    const bool modified = fs::handle_is_modified(context_.fs->state, *handle);
    lock.unlock();
    if (flushed.value_or(false)) mark_dirty();
    if (!modified) return;

    if (context_.policy_enabled) {
        lock.lock();
        static_cast<void>(fs::fs_record_version(context_.fs->state, drive_context.path(),
                                                fs::unix_seconds_now()));
        lock.unlock();
    }
    notify_item_updated(context_.mount_point, drive_context.path());
}

void DriveCallbacks::close(std::unique_ptr<winfsp::FileContext> context) {
    auto& drive_context = static_cast<DriveFileContext&>(*context);
    trace("close.enter", "{} h={}", drive_context.path(), handle_text(drive_context.handle()));
    if (const auto handle = drive_context.handle()) {
        std::unique_lock lock(context_.fs->mutex);
        const auto closed = run_on_mount_runtime(fs::fs_close(context_.fs->state, *handle));
        if (!closed) {
            trace_line_always("close", fmt::format("{} : {}", file_tag(drive_context.path()),
                                                   fs::fs_error_text(closed.error())));
        }
        lock.unlock();
        if (closed.value_or(false)) mark_dirty();
    }
}

NtStatus DriveCallbacks::rename(winfsp::FileContext& context, std::u16string_view file_name,
                                std::u16string_view new_file_name, bool replace_if_exists) {
    const std::string from = winfsp_path_to_utf8(file_name);
    const std::string to = winfsp_path_to_utf8(new_file_name);
    std::unique_lock lock(context_.fs->mutex);
    const auto renamed = fs::fs_rename(context_.fs->state, from, to, replace_if_exists);
    if (!renamed) {
        trace_line_always("rename", fmt::format("{} -> {} : {}", file_tag(from), file_tag(to),
                                                fs::fs_error_text(renamed.error())));
        return NtStatus::InvalidDeviceRequest;
    }
    lock.unlock();
    trace("rename", "{} -> {} replace={}", from, to, replace_if_exists);
    static_cast<DriveFileContext&>(context).set_path(to);
    mark_dirty();
    return NtStatus::Success;
}

NtStatus DriveCallbacks::set_delete(winfsp::FileContext& context, std::u16string_view,
                                    bool delete_file) {
    auto& drive_context = static_cast<DriveFileContext&>(context);
    trace("set_delete", "{} dir={} del={}", drive_context.path(), drive_context.is_dir(),
          delete_file);
    return NtStatus::Success;
}

}  // namespace velmora::mount
