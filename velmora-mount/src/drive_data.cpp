// Read, Write, Flush and SetFileSize: file data through an open. Writes go into the open
// file's buffer; reads of content that is not in a buffer are planned under the fs lock, with
// the chunks the open's read-ahead asks for, and carried out after it is released. A held read
// hands the host the cached chunks' bytes where they lie.

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <variant>
#include <velmora/engine/read_plan_execution.hpp>
#include <velmora/fs/file_flush.hpp>
#include <velmora/fs/file_read.hpp>
#include <velmora/fs/file_write.hpp>
#include <velmora/fs/open_handles.hpp>
#include <velmora/fs/prepared_read.hpp>
#include <velmora/mount/fsync_stages.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/mount/mount_trace.hpp>

#include "drive_callbacks.hpp"
#include "drive_read_target.hpp"
#include "drive_shared.hpp"

namespace velmora::mount {
namespace {

using winfsp::NtStatus;

// How many bytes a read put in its target, or the failure's text.
using ReadResult = std::expected<std::size_t, std::string>;

std::size_t copy_out(std::span<const std::uint8_t> bytes, ReadTarget& target) {
    const std::size_t got = std::min(bytes.size(), target.length());
    std::copy_n(bytes.begin(), got, target.buffer().begin());
    return got;
}

// The chunks' bytes at once on this thread when they are all in the plaintext cache (as a
// sequential read finds them once its read-ahead runs), else once the mount runtime has loaded
// them: held where they lie for a target that takes them so, else copied into its buffer.
ReadResult read_planned(engine::ReadPlan plan, ReadTarget& target) {
    std::optional<std::size_t> at_once;
    if (target.holds()) {
        if (auto held = engine::hold_cached_plan(plan)) at_once = target.keep(std::move(*held));
    } else {
        at_once = engine::copy_cached_plan(plan, target.buffer());
    }
    if (at_once) {
        if (!plan.ahead.empty()) {
            boost::asio::co_spawn(mount_runtime(), engine::load_plan_ahead(std::move(plan)),
                                  boost::asio::detached);
        }
        return *at_once;
    }
    if (target.holds()) {
        auto held = run_on_mount_runtime(engine::execute_held_plan(std::move(plan)));
        if (!held) return std::unexpected(held.error().message());
        return target.keep(std::move(*held));
    }
    auto read =
        run_on_mount_runtime(engine::execute_read_plan_into(std::move(plan), target.buffer()));
    if (!read) return std::unexpected(read.error().message());
    return *read;
}

}  // namespace

std::expected<std::uint32_t, NtStatus> DriveCallbacks::read(winfsp::FileContext& context,
                                                            std::span<std::uint8_t> buffer,
                                                            std::uint64_t offset) {
    ReadTarget target(buffer);
    return read_into(context, offset, target);
}

std::expected<winfsp::HeldRead, NtStatus> DriveCallbacks::read_held(winfsp::FileContext& context,
                                                                    std::uint32_t length,
                                                                    std::uint64_t offset) {
    auto target = ReadTarget::held(length);
    const auto got = read_into(context, offset, target);
    if (!got) return std::unexpected(got.error());
    return std::move(target).answer(*got);
}

std::expected<std::uint32_t, NtStatus> DriveCallbacks::read_into(winfsp::FileContext& context,
                                                                 std::uint64_t offset,
                                                                 ReadTarget& target) {
    auto& drive_context = static_cast<DriveFileContext&>(context);
    const auto handle = drive_context.handle();
    if (!handle) return std::unexpected(NtStatus::InvalidDeviceRequest);

    const std::size_t length = target.length();
    const engine::AheadRange ahead = drive_context.read_ahead().next(offset, length);
    std::unique_lock lock(context_.fs->mutex);
    fs::PreparedRead prepared =
        fs::prepare_read(context_.fs->state, *handle, offset, length, ahead);
    ReadResult got;
    if (auto* served = std::get_if<fs::Served>(&prepared)) {
        lock.unlock();
        got = copy_out(served->bytes, target);
    } else if (auto* plan = std::get_if<engine::ReadPlan>(&prepared)) {
        lock.unlock();
        drive_context.read_ahead().listed(plan->ahead_end);
        // A read that loads ahead is one of a sequential run, whose chunks stay within its share.
        if (!ahead.empty()) plan->fetch.sequential_reader = drive_context.read_ahead().reader();
        got = read_planned(std::move(*plan), target);
    } else if (std::holds_alternative<fs::ThroughLayer>(prepared)) {
        auto read = run_on_mount_runtime(fs::fs_read(context_.fs->state, *handle, offset, length));
        lock.unlock();
        if (read) {
            got = copy_out(*read, target);
        } else {
            got = std::unexpected(fs::fs_error_text(read.error()));
        }
    } else {
        lock.unlock();
        got = std::unexpected(fs::fs_error_text(std::get<fs::FsError>(prepared)));
    }

    const std::string path = path_of(drive_context);
    if (!got) {
        trace_line_always("read", fmt::format("{} off={} len={} : {}", file_tag(path), offset,
                                              length, got.error()));
        return std::unexpected(NtStatus::InvalidDeviceRequest);
    }
    trace("read", "{} h={} off={} req={} got={}", path, *handle, offset, length, *got);
    return static_cast<std::uint32_t>(*got);
}

std::expected<std::uint32_t, NtStatus> DriveCallbacks::write(
    winfsp::FileContext& context, std::span<const std::uint8_t> buffer, std::uint64_t offset,
    bool write_to_end_of_file, bool constrained_io, winfsp::FileInfo& info) {
    auto& drive_context = static_cast<DriveFileContext&>(context);
    const auto handle = drive_context.handle();
    if (!handle) return std::unexpected(NtStatus::InvalidDeviceRequest);

    std::unique_lock lock(context_.fs->mutex);
    if (write_to_end_of_file || constrained_io) {
        const auto size = fs::handle_file_size(context_.fs->state, *handle);
        if (!size) {
            trace_fs_error("write.len", held_path_of(drive_context), size.error());
            return std::unexpected(NtStatus::InvalidDeviceRequest);
        }
        if (write_to_end_of_file) offset = *size;
        // Paging writes never move the end of the file: what lies past it is dropped.
        if (constrained_io) {
            buffer = buffer.first(
                offset >= *size ? 0 : std::min<std::uint64_t>(buffer.size(), *size - offset));
        }
    }
    // A write into content held in memory never waits: it is done at once. Any other is done on
    // this thread too, its stream's sealing and uploads left to the mount runtime: a hop onto
    // the runtime and back cost a sequential write a quarter of its speed. Its bytes are cut into
    // pieces once it is answered, by the settler.
    auto held = fs::fs_write_held(context_.fs->state, *handle, offset, buffer);
    const auto written =
        held ? std::move(*held)
             : fs::fs_write_op(context_.fs->state, *handle, offset, buffer, fs::Settle::Later);
    if (!written) {
        trace_line_always(
            "write", fmt::format("{} off={} len={} : {}", file_tag(held_path_of(drive_context)),
                                 offset, buffer.size(), fs::fs_error_text(written.error())));
        return std::unexpected(change_failure_status(written.error()));
    }
    // Over FUSE a Cleanup comes at every close(2) of a descriptor of the open, some of which
    // the program may still hold.
    fs::mark_handle_in_use(context_.fs->state, *handle);
    const std::string path = held_path_of(drive_context);
    const NtStatus filled = fill_held_open_info(*handle, info);
    auto unsettled = fs::unsettled_content(context_.fs->state, *handle);
    lock.unlock();
    if (!unsettled.expired()) settler_.settle(std::move(unsettled));
    trace("write", "{} h={} off={} len={} eof={}", path, *handle, offset, buffer.size(),
          write_to_end_of_file);
    if (filled != NtStatus::Success) return std::unexpected(filled);
    return static_cast<std::uint32_t>(*written);
}

fs::FsResult<bool> DriveCallbacks::flush_handle(std::uint64_t handle) {
    // A close(2) after a flush finds nothing left: answered here, without waking the runtime.
    if (!fs::flush_has_work(context_.fs->state, handle)) return false;
    // A small file closed after its writes is sealed and uploaded here, without two hops.
    if (fs::flush_is_small(context_.fs->state, handle))
        return fs::fs_flush_op(context_.fs->state, handle);
    return run_on_mount_runtime(fs::fs_flush(context_.fs->state, handle));
}

// An fsync: the file's content staged, then a save of the state that holds it (a folder's: a
// save of its entries' changes). Only then may the program count on what it wrote.
NtStatus DriveCallbacks::flush(winfsp::FileContext* context, winfsp::FileInfo&) {
    auto* drive_context = static_cast<DriveFileContext*>(context);
    if (drive_context == nullptr) return NtStatus::Success;
    const std::optional<std::uint64_t> handle = drive_context->handle();
    std::optional<FsyncScope> timed;
    if (commits_) timed.emplace();

    std::unique_lock lock(context_.fs->mutex);
    fs::FsResult<bool> flushed(false);
    if (handle) {
        const StageTimer staging(FsyncStage::Stage);
        flushed = flush_handle(*handle);
        if (flushed && commits_) fs::fs_complete_synced(context_.fs->state, *handle);
    }
    const std::string path = held_path_of(*drive_context);
    lock.unlock();
    if (!flushed) {
        trace_fs_error("flush", path, flushed.error());
        return NtStatus::InvalidDeviceRequest;
    }
    if (handle) trace("flush", "{} h={} wrote={}", path, *handle, *flushed);
    if (*flushed) mark_dirty();
    if (!commits_) return NtStatus::Success;
    if (const auto committed = commits_->commit(); !committed) {
        trace_line_always("flush.commit",
                          fmt::format("{} : {}", file_tag(path), committed.error()));
        return NtStatus::InvalidDeviceRequest;
    }
    return NtStatus::Success;
}

NtStatus DriveCallbacks::set_file_size(winfsp::FileContext& context, std::uint64_t new_size,
                                       bool set_allocation_size, winfsp::FileInfo& info) {
    auto& drive_context = static_cast<DriveFileContext&>(context);
    if (const auto handle = drive_context.handle()) {
        std::unique_lock lock(context_.fs->mutex);
        const std::string path = held_path_of(drive_context);
        bool cut = true;
        if (set_allocation_size) {
            const auto size = fs::handle_file_size(context_.fs->state, *handle);
            if (!size) {
                trace_fs_error("set_file_size.len", path, size.error());
                return NtStatus::InvalidDeviceRequest;
            }
            cut = new_size < *size;
        }
        if (cut) {
            const auto set =
                run_on_mount_runtime(fs::fs_set_len(context_.fs->state, *handle, new_size));
            if (!set) {
                trace_fs_error("set_file_size", path, set.error());
                return change_failure_status(set.error());
            }
        }
        lock.unlock();
        trace("set_file_size", "{} h={} new={} alloc={}", path, *handle, new_size,
              set_allocation_size);
    }
    return fill_open_info(drive_context, info);
}

}  // namespace velmora::mount
