// Read, Write, Flush and SetFileSize: file data through an open. Writes go into the open
// file's buffer; reads of content that is not in a buffer are planned under the fs lock and
// carried out after it is released.

#include <fmt/format.h>

#include <algorithm>
#include <variant>
#include <velmora/core/read_plan_execution.hpp>
#include <velmora/fs/file_flush.hpp>
#include <velmora/fs/file_read.hpp>
#include <velmora/fs/file_write.hpp>
#include <velmora/fs/open_handles.hpp>
#include <velmora/fs/prepared_read.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/mount/mount_trace.hpp>

#include "drive_callbacks.hpp"
#include "drive_shared.hpp"

namespace velmora::mount {
namespace {

using winfsp::NtStatus;

// The bytes of a read, or the failure's text.
using ReadBytes = std::expected<std::vector<std::uint8_t>, std::string>;

}  // namespace

std::expected<std::uint32_t, NtStatus> DriveCallbacks::read(winfsp::FileContext& context,
                                                            std::span<std::uint8_t> buffer,
                                                            std::uint64_t offset) {
    auto& drive_context = static_cast<DriveFileContext&>(context);
    const auto handle = drive_context.handle();
    if (!handle) return std::unexpected(NtStatus::InvalidDeviceRequest);

    std::unique_lock lock(context_.fs->mutex);
    fs::PreparedRead prepared =
        fs::prepare_read(context_.fs->state, *handle, offset, buffer.size());
    ReadBytes bytes;
    if (auto* served = std::get_if<fs::Served>(&prepared)) {
        lock.unlock();
        bytes = std::move(served->bytes);
    } else if (auto* plan = std::get_if<core::ReadPlan>(&prepared)) {
        lock.unlock();
        auto read = run_on_mount_runtime(core::execute_read_plan(std::move(*plan)));
        if (read) {
            bytes = std::move(*read);
        } else {
            bytes = std::unexpected(read.error().message());
        }
    } else if (std::holds_alternative<fs::ThroughLayer>(prepared)) {
        auto read =
            run_on_mount_runtime(fs::fs_read(context_.fs->state, *handle, offset, buffer.size()));
        lock.unlock();
        if (read) {
            bytes = std::move(*read);
        } else {
            bytes = std::unexpected(fs::fs_error_text(read.error()));
        }
    } else {
        lock.unlock();
        bytes = std::unexpected(fs::fs_error_text(std::get<fs::FsError>(prepared)));
    }

    const std::string path = drive_context.path();
    if (!bytes) {
        trace_line_always("read", fmt::format("{} off={} len={} : {}", file_tag(path), offset,
                                              buffer.size(), bytes.error()));
        return std::unexpected(NtStatus::InvalidDeviceRequest);
    }
    const std::size_t got = std::min(bytes->size(), buffer.size());
    std::copy_n(bytes->begin(), got, buffer.begin());
    trace("read", "{} h={} off={} req={} got={}", path, *handle, offset, buffer.size(), got);
    return static_cast<std::uint32_t>(got);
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
            trace_fs_error("write.len", drive_context.path(), size.error());
            return std::unexpected(NtStatus::InvalidDeviceRequest);
        }
        if (write_to_end_of_file) offset = *size;
        // Paging writes never move the end of the file: what lies past it is dropped.
        if (constrained_io) {
            buffer = buffer.first(
                offset >= *size ? 0 : std::min<std::uint64_t>(buffer.size(), *size - offset));
        }
    }
    const auto written =
        run_on_mount_runtime(fs::fs_write(context_.fs->state, *handle, offset, buffer));
    if (!written) {
        trace_line_always(
            "write", fmt::format("{} off={} len={} : {}", file_tag(drive_context.path()), offset,
                                 buffer.size(), fs::fs_error_text(written.error())));
        return std::unexpected(NtStatus::InvalidDeviceRequest);
    }
    lock.unlock();
    const std::string path = drive_context.path();
    trace("write", "{} h={} off={} len={} eof={}", path, *handle, offset, buffer.size(),
          write_to_end_of_file);
    if (const NtStatus filled = fill_file_info(path, info); filled != NtStatus::Success) {
        return std::unexpected(filled);
    }
    return static_cast<std::uint32_t>(*written);
}

NtStatus DriveCallbacks::flush(winfsp::FileContext* context, winfsp::FileInfo&) {
    auto* drive_context = static_cast<DriveFileContext*>(context);
    if (drive_context == nullptr || !drive_context->handle()) return NtStatus::Success;
    const std::uint64_t handle = *drive_context->handle();

    std::unique_lock lock(context_.fs->mutex);
    const auto flushed = run_on_mount_runtime(fs::fs_flush(context_.fs->state, handle));
    if (!flushed) {
        trace_fs_error("flush", drive_context->path(), flushed.error());
        return NtStatus::InvalidDeviceRequest;
    }
    lock.unlock();
    trace("flush", "{} h={} wrote={}", drive_context->path(), handle, *flushed);
    if (*flushed) mark_dirty();
    return NtStatus::Success;
}

NtStatus DriveCallbacks::set_file_size(winfsp::FileContext& context, std::uint64_t new_size,
                                       bool set_allocation_size, winfsp::FileInfo& info) {
    auto& drive_context = static_cast<DriveFileContext&>(context);
    const std::string path = drive_context.path();
    if (const auto handle = drive_context.handle()) {
        std::unique_lock lock(context_.fs->mutex);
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
                return NtStatus::InvalidDeviceRequest;
            }
        }
        lock.unlock();
        trace("set_file_size", "{} h={} new={} alloc={}", path, *handle, new_size,
              set_allocation_size);
    }
    return fill_file_info(path, info);
}

}  // namespace velmora::mount
