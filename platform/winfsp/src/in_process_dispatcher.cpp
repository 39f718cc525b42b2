/*
 * Drives the file system callbacks by direct calls within the process and keeps the state of
 * handles around them. A successful open or create gets a number in opens_, which later calls turn
 * back into the file context the callbacks need. names_ counts the opens sharing a name, so that a
 * pending delete goes out with the Cleanup of the last one. mutex_ guards both maps and is not
 * held while a callback runs. An open ends with cleanup, then close.
 */
#include <cassert>
#include <velmora/winfsp/in_process_dispatcher.hpp>

namespace velmora::winfsp {
namespace {

// Any status but Success drops the value, so what a failing callback left in it does not reach the
// caller.
template <typename T>
std::expected<T, NtStatus> answer(NtStatus status, T value) {
    if (status != NtStatus::Success) {
        return std::unexpected(status);
    }
    return value;
}

// The separator after the folder's name keeps siblings apart: \Docs\a.txt is inside \Docs, \Docs2
// is not. The size test comes first, so the index stays in range.
bool is_at_or_inside(std::u16string_view name, std::u16string_view folder) {
    return name == folder || (name.size() > folder.size() && name.starts_with(folder) &&
                              name[folder.size()] == u'\\');
}

}  // namespace

InProcessDispatcher::InProcessDispatcher(FileSystemInterface& callbacks, const VolumeParams& params)
    : callbacks_(callbacks), params_(params) {}

// Handles still open get their Cleanup and Close here, so the callbacks must outlive this object.
// The numbers are gathered first because close locks mutex_ itself and erases from opens_, which
// would break a loop over the map.
InProcessDispatcher::~InProcessDispatcher() {
    std::vector<Handle> left;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [handle, open] : opens_) left.push_back(handle);
    }
    for (const Handle handle : left) close(handle);
}

std::expected<InProcessDispatcher::Opened, NtStatus> InProcessDispatcher::open(
    std::u16string_view file_name, std::uint32_t create_options, std::uint32_t granted_access,
    std::uint16_t normalized_name_capacity) {
    OpenFileInfo info;
    info.normalized_name_capacity = normalized_name_capacity;
    auto context = callbacks_.open(file_name, create_options, granted_access, info);
    return admit(std::move(context), file_name, info, false);
}

std::expected<InProcessDispatcher::Opened, NtStatus> InProcessDispatcher::create(
    std::u16string_view file_name, std::uint32_t create_options, std::uint32_t granted_access,
    std::uint32_t file_attributes, std::uint16_t normalized_name_capacity) {
    OpenFileInfo info;
    info.normalized_name_capacity = normalized_name_capacity;
    auto context = callbacks_.create(file_name, create_options, granted_access, file_attributes, {},
                                     0, {}, false, info);
    return admit(std::move(context), file_name, info, true);
}

std::expected<InProcessDispatcher::Opened, NtStatus> InProcessDispatcher::admit(
    std::expected<std::unique_ptr<FileContext>, NtStatus> context, std::u16string_view file_name,
    OpenFileInfo& info, bool created) {
    if (!context) {
        return std::unexpected(context.error());
    }
    // The capacity counts bytes and the name two-byte units: 10 units need 20.
    assert(info.normalized_name.size() * sizeof(char16_t) <= info.normalized_name_capacity);
    // The open is kept under the normalized name when the callbacks gave one, so that opens
    // spelled differently share one entry in names_.
    std::u16string name(info.normalized_name.empty() ? file_name : info.normalized_name);
    std::lock_guard lock(mutex_);
    const Handle handle = next_handle_++;
    ++names_[name].open_count;
    // A created file counts as changed from the start, so its Cleanup is posted even when the
    // volume wants one for modified files only.
    opens_.emplace(handle, Open{std::move(*context), std::move(name), created, false});
    return Opened{handle, info.file_info, std::move(info.normalized_name)};
}

// The pointer is borrowed from opens_ and used after the lock is gone, so a handle must not be
// closed while another call on it runs. The changed mark is set before the callback is made and
// stays even if that call fails.
FileContext* InProcessDispatcher::context_of(Handle handle, bool changes) {
    std::lock_guard lock(mutex_);
    const auto found = opens_.find(handle);
    if (found == opens_.end()) {
        return nullptr;
    }
    found->second.changed = found->second.changed || changes;
    return found->second.context.get();
}

std::u16string InProcessDispatcher::file_name_of(Handle handle) {
    std::lock_guard lock(mutex_);
    const auto found = opens_.find(handle);
    return found == opens_.end() ? std::u16string() : found->second.file_name;
}

std::expected<FileInfo, NtStatus> InProcessDispatcher::overwrite(Handle handle) {
    FileContext* context = context_of(handle, true);
    if (context == nullptr) {
        return std::unexpected(NtStatus::InvalidDeviceRequest);
    }
    FileInfo info;
    const NtStatus status =
        callbacks_.overwrite(*context, kFileAttributeNormal, false, 0, {}, info);
    return answer(status, info);
}

std::expected<std::uint32_t, NtStatus> InProcessDispatcher::read(Handle handle,
                                                                 std::uint64_t offset,
                                                                 std::span<std::uint8_t> buffer) {
    // Reads leave the open unmarked: under post_cleanup_when_modified_only, an open that just
    // reads posts no Cleanup unless it is the one to carry out a delete.
    FileContext* context = context_of(handle);
    if (context == nullptr) {
        return std::unexpected(NtStatus::InvalidDeviceRequest);
    }
    return callbacks_.read(*context, buffer, offset);
}

std::expected<HeldRead, NtStatus> InProcessDispatcher::read_held(Handle handle,
                                                                 std::uint64_t offset,
                                                                 std::uint32_t length) {
    FileContext* context = context_of(handle);
    if (context == nullptr) {
        return std::unexpected(NtStatus::InvalidDeviceRequest);
    }
    return callbacks_.read_held(*context, length, offset);
}

std::expected<InProcessDispatcher::Written, NtStatus> InProcessDispatcher::write(
    Handle handle, std::uint64_t offset, std::span<const std::uint8_t> data,
    bool write_to_end_of_file, bool constrained_io) {
    FileContext* context = context_of(handle, true);
    if (context == nullptr) {
        return std::unexpected(NtStatus::InvalidDeviceRequest);
    }
    Written written;
    const auto bytes = callbacks_.write(*context, data, offset, write_to_end_of_file,
                                        constrained_io, written.file_info);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    written.bytes = *bytes;
    return written;
}

// Without a handle the callback gets a null context, which stands for the whole volume. An unknown
// handle is refused rather than falling through to that.
std::expected<FileInfo, NtStatus> InProcessDispatcher::flush(std::optional<Handle> handle) {
    FileContext* context = nullptr;
    if (handle) {
        context = context_of(*handle);
        if (context == nullptr) {
            return std::unexpected(NtStatus::InvalidDeviceRequest);
        }
    }
    FileInfo info;
    const NtStatus status = callbacks_.flush(context, info);
    return answer(status, info);
}

std::expected<FileInfo, NtStatus> InProcessDispatcher::get_file_info(Handle handle) {
    FileContext* context = context_of(handle);
    if (context == nullptr) {
        return std::unexpected(NtStatus::InvalidDeviceRequest);
    }
    FileInfo info;
    const NtStatus status = callbacks_.get_file_info(*context, info);
    return answer(status, info);
}

std::expected<FileInfo, NtStatus> InProcessDispatcher::set_basic_info(
    Handle handle, std::uint32_t file_attributes, std::uint64_t creation_time,
    std::uint64_t last_access_time, std::uint64_t last_write_time, std::uint64_t change_time) {
    FileContext* context = context_of(handle, true);
    if (context == nullptr) {
        return std::unexpected(NtStatus::InvalidDeviceRequest);
    }
    FileInfo info;
    const NtStatus status =
        callbacks_.set_basic_info(*context, file_attributes, creation_time, last_access_time,
                                  last_write_time, change_time, info);
    return answer(status, info);
}

std::expected<FileInfo, NtStatus> InProcessDispatcher::set_file_size(Handle handle,
                                                                     std::uint64_t new_size,
                                                                     bool set_allocation_size) {
    FileContext* context = context_of(handle, true);
    if (context == nullptr) {
        return std::unexpected(NtStatus::InvalidDeviceRequest);
    }
    FileInfo info;
    const NtStatus status = callbacks_.set_file_size(*context, new_size, set_allocation_size, info);
    return answer(status, info);
}

// The delete is noted here and carried out by the last Cleanup. It belongs to the name, not the
// handle, so a second handle on the same file can withdraw it with delete_file false. A refusal by
// the callback leaves the earlier mark standing.
NtStatus InProcessDispatcher::set_delete(Handle handle, bool delete_file) {
    FileContext* context = context_of(handle);
    if (context == nullptr) {
        return NtStatus::InvalidDeviceRequest;
    }
    const std::u16string name = file_name_of(handle);
    const NtStatus status = callbacks_.set_delete(*context, name, delete_file);
    if (status == NtStatus::Success) {
        std::lock_guard lock(mutex_);
        names_[name].delete_pending = delete_file;
    }
    return status;
}

NtStatus InProcessDispatcher::rename(Handle handle, std::u16string_view new_file_name,
                                     bool replace_if_exists) {
    FileContext* context = context_of(handle);
    if (context == nullptr) {
        return NtStatus::InvalidDeviceRequest;
    }
    // A copy, as rename_held compares stored names with the old one while it rewrites them; a view
    // into opens_ would change under it.
    const std::u16string name = file_name_of(handle);
    const NtStatus status = callbacks_.rename(*context, name, new_file_name, replace_if_exists);
    if (status == NtStatus::Success) {
        rename_held(name, new_file_name);
    }
    return status;
}

// Moves the names of all opens at or below the old one: with \A renamed to \B, \A\x.txt becomes
// \B\x.txt. Both maps change under one lock, because cleanup looks up an open's file_name in
// names_ and must find the count that admit raised.
void InProcessDispatcher::rename_held(std::u16string_view from, std::u16string_view to) {
    std::lock_guard lock(mutex_);
    for (auto& [handle, open] : opens_) {
        if (is_at_or_inside(open.file_name, from)) open.file_name.replace(0, from.size(), to);
    }
    // Map keys cannot be changed in place, so the table is built anew, with counts and pending
    // deletes carried over.
    std::map<std::u16string, NameState> renamed;
    for (auto& [name, state] : names_) {
        std::u16string moved = name;
        if (is_at_or_inside(name, from)) moved.replace(0, from.size(), to);
        renamed[std::move(moved)] = state;
    }
    names_ = std::move(renamed);
}

// Status and size go back together, so a size the callback reports alongside a failure, as for too
// small a buffer, still reaches the caller.
InProcessDispatcher::Security InProcessDispatcher::get_security(Handle handle,
                                                                std::span<std::uint8_t> buffer) {
    FileContext* context = context_of(handle);
    if (context == nullptr) {
        return {NtStatus::InvalidDeviceRequest, 0};
    }
    Security answered;
    answered.status = callbacks_.get_security(*context, buffer, answered.descriptor_size);
    return answered;
}

std::expected<InProcessDispatcher::SecurityByName, NtStatus>
InProcessDispatcher::get_security_by_name(std::u16string_view file_name,
                                          std::span<std::uint8_t> buffer) {
    SecurityByName found;
    const NtStatus status = callbacks_.get_security_by_name(file_name, found.file_attributes,
                                                            buffer, found.descriptor_size);
    return answer(status, found);
}

NtStatus InProcessDispatcher::set_security(Handle handle, std::uint32_t security_information,
                                           std::span<const std::uint8_t> descriptor) {
    FileContext* context = context_of(handle);
    if (context == nullptr) {
        return NtStatus::InvalidDeviceRequest;
    }
    return callbacks_.set_security(*context, security_information, descriptor);
}

std::expected<std::vector<DirInfo>, NtStatus> InProcessDispatcher::read_directory(
    Handle handle, std::optional<std::u16string_view> marker, std::size_t buffer_length) {
    FileContext* context = context_of(handle);
    if (context == nullptr) {
        return std::unexpected(NtStatus::InvalidDeviceRequest);
    }
    std::vector<std::uint8_t> buffer(buffer_length);
    const auto bytes = callbacks_.read_directory(*context, std::nullopt, marker, buffer);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    // Just the bytes the callback reported are unpacked. Entries that do not unpack are answered
    // as an error, not as a shorter list.
    auto entries = unpack_dir_infos(std::span(buffer).first(*bytes));
    if (!entries) {
        return std::unexpected(NtStatus::InvalidDeviceRequest);
    }
    return std::move(*entries);
}

// Repeats read_directory, with the last name received as the next marker, until a part comes back
// empty. Five entries with room for two at a time take four calls: 2, 2, 1 and 0. An error
// discards what was gathered.
std::expected<std::vector<DirInfo>, NtStatus> InProcessDispatcher::list_directory(
    Handle handle, std::size_t buffer_length) {
    std::vector<DirInfo> all;
    std::optional<std::u16string> marker;
    for (;;) {
        auto part = read_directory(handle, marker, buffer_length);
        if (!part) {
            return std::unexpected(part.error());
        }
        if (part->empty()) {
            return all;
        }
        marker = part->back().file_name;
        all.insert(all.end(), part->begin(), part->end());
    }
}

std::expected<DirInfo, NtStatus> InProcessDispatcher::get_dir_info_by_name(
    Handle parent, std::u16string_view file_name) {
    FileContext* context = context_of(parent);
    // The volume must have opted in to queries by name; otherwise the callback is not reached even
    // with a good handle.
    if (context == nullptr || !params_.pass_query_directory_file_name) {
        return std::unexpected(NtStatus::InvalidDeviceRequest);
    }
    DirInfo info;
    const NtStatus status = callbacks_.get_dir_info_by_name(*context, file_name, info);
    return answer(status, std::move(info));
}

std::expected<VolumeInfo, NtStatus> InProcessDispatcher::get_volume_info() {
    VolumeInfo info;
    const NtStatus status = callbacks_.get_volume_info(info);
    return answer(status, std::move(info));
}

// Takes effect once per open, so the call from close does nothing after an explicit one. What to
// post is decided under the lock and posted after it, while opens_ still owns the context.
void InProcessDispatcher::cleanup(Handle handle) {
    FileContext* context = nullptr;
    std::u16string name;
    std::uint32_t flags = 0;
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        const auto found = opens_.find(handle);
        if (found == opens_.end() || found->second.cleaned_up) {
            return;
        }
        Open& open = found->second;
        open.cleaned_up = true;
        context = open.context.get();
        name = open.file_name;
        NameState& state = names_[name];
        // The last open of a name carries the delete: with two opens of \a.txt and a delete
        // pending, the first Cleanup has flags 0 and the second kCleanupDelete. The entry is then
        // erased, so a later file of that name starts with no delete pending.
        if (--state.open_count == 0) {
            if (state.delete_pending) flags |= kCleanupDelete;
            names_.erase(name);
        }
        // A delete is posted even from an unchanged open, since the flag is what carries it out.
        post = !params_.post_cleanup_when_modified_only || open.changed || flags != 0;
    }
    if (post) {
        callbacks_.cleanup(*context, name, flags);
    }
}

void InProcessDispatcher::close(Handle handle) {
    // First, because it needs the entry in opens_ that is erased below.
    cleanup(handle);
    std::unique_ptr<FileContext> context;
    {
        std::lock_guard lock(mutex_);
        const auto found = opens_.find(handle);
        if (found == opens_.end()) {
            return;
        }
        // Taken out under the lock, so that of two closes of one handle just one passes the
        // context on.
        context = std::move(found->second.context);
        opens_.erase(found);
    }
    callbacks_.close(std::move(context));
}

}  // namespace velmora::winfsp
