/*
 * Keeps a file system in memory for tests and logs many of the operations it receives as text
 * lines. An ordered map leads from full path to a shared node with the content; an open gets a
 * context holding its current path, the node and its own directory listing. Deletion happens in
 * cleanup, not in set_delete, and rename changes the paths in live contexts along with the map.
 * One mutex guards the shared state: find, stored_name, children and new_context expect it to be
 * held, while record takes it itself and is therefore called before locking.
 */
#include "memory_file_system.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <velmora/winfsp/file_time.hpp>
#include <velmora/winfsp/security_descriptor.hpp>
#include <velmora/winfsp/utf16.hpp>

namespace velmora::winfsp::testing {
namespace {

// Used just for the reported volume sizes; write does not check against it.
constexpr std::uint64_t kVolumeSize = std::uint64_t{1} << 30;

std::uint64_t now() {
    std::timespec time{};
    std::timespec_get(&time, TIME_UTC);
    return file_time_from_timespec(time);
}

// \d\a.txt gives \d, and \a.txt gives the root. The root gives itself, which children has to allow
// for.
std::u16string_view parent_of(std::u16string_view name) {
    const std::size_t slash = name.rfind(u'\\');
    return slash == 0 ? u"\\" : name.substr(0, slash);
}

std::u16string_view last_component(std::u16string_view name) {
    return name.substr(name.rfind(u'\\') + 1);
}

// The character after the prefix must be a backslash, so \d\a.txt is inside \d but \dx is not.
bool is_at_or_inside(std::u16string_view name, std::u16string_view folder) {
    return name == folder || (name.size() > folder.size() && name.starts_with(folder) &&
                              name[folder.size()] == u'\\');
}

std::string text(std::u16string_view name) {
    return utf8_from_utf16(name);
}

// Folds the ASCII letters only; other characters must match exactly.
char16_t folded(char16_t c) {
    return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c;
}

bool equal_but_for_case(std::u16string_view a, std::u16string_view b) {
    return std::ranges::equal(a, b, {}, folded, folded);
}

}  // namespace

// State of one open. The name follows renames, and the shared node keeps the content usable after
// cleanup has removed the name from the map. The listing belongs to this open, so two handles on
// one folder enumerate independently.
struct MemoryFileSystem::Context final : FileContext {
    std::u16string name;
    std::shared_ptr<Node> node;
    DirectoryBuffer listing;
};

// The root must exist from the start, because create and rename look up the parent folder of a new
// name.
MemoryFileSystem::MemoryFileSystem() {
    auto root = std::make_shared<Node>();
    root->is_directory = true;
    root->index = next_index_++;
    root->write_time = now();
    nodes_[u"\\"] = std::move(root);
}

std::vector<std::string> MemoryFileSystem::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void MemoryFileSystem::forget_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

int MemoryFileSystem::listing_fills() const {
    std::lock_guard lock(mutex_);
    return listing_fills_;
}

// Adds the file without a log line and without looking for its parent folder. An existing name
// gets a new node with a new index, while contexts already open on it keep the old node.
void MemoryFileSystem::add_file(std::u16string_view file_name, std::string_view content) {
    auto node = std::make_shared<Node>();
    node->data = content;
    std::lock_guard lock(mutex_);
    node->index = next_index_++;
    node->write_time = now();
    nodes_[std::u16string(file_name)] = std::move(node);
}

// Changes the content in place, so open contexts see it and the index stays. The name must exist
// in exactly this spelling.
void MemoryFileSystem::change_file(std::u16string_view file_name, std::string_view content) {
    std::lock_guard lock(mutex_);
    const std::shared_ptr<Node> node = find(file_name);
    node->data = content;
    // Makes the write time grow even when the clock has not moved on: with a stored time of 100
    // and now() at 100 it becomes 101.
    node->write_time = std::max(now(), node->write_time + 1);
}

int MemoryFileSystem::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

// A size of 0 switches back to the base class's read_held.
void MemoryFileSystem::hold_reads_in_pieces(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    held_piece_ = bytes;
}

// The list holds weak pointers, so counting does not itself keep buffers alive; a keeper drops out
// of the count once its last owner lets go.
std::size_t MemoryFileSystem::held_keepers_alive() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(
        held_keepers_, [](const std::weak_ptr<const void>& keeper) { return !keeper.expired(); }));
}

bool MemoryFileSystem::exists(std::u16string_view file_name) const {
    std::lock_guard lock(mutex_);
    return find(file_name) != nullptr;
}

// A missing name and an empty file both give an empty string; exists tells them apart.
std::string MemoryFileSystem::content(std::u16string_view file_name) const {
    std::lock_guard lock(mutex_);
    const auto node = find(file_name);
    return node ? node->data : std::string();
}

// Locks the mutex itself, so a caller must not hold it yet.
void MemoryFileSystem::record(std::string line) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
}

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::find(
    std::u16string_view file_name) const {
    const auto found = nodes_.find(std::u16string(file_name));
    return found == nodes_.end() ? nullptr : found->second;
}

// Scans the names without regard to ASCII case and returns the stored spelling. If two names
// differ only in case, the first in map order wins.
std::optional<std::u16string> MemoryFileSystem::stored_name(std::u16string_view file_name) const {
    for (const auto& [name, node] : nodes_) {
        if (equal_but_for_case(name, file_name)) return name;
    }
    return std::nullopt;
}

// Gives direct children only, as bare names in map order: for \d, the entry \d\a.txt counts and
// \d\e\b.txt does not.
std::vector<std::u16string> MemoryFileSystem::children(std::u16string_view directory) const {
    std::vector<std::u16string> names;
    for (const auto& [name, node] : nodes_) {
        // The root is its own parent by parent_of and would otherwise be listed inside itself.
        if (name != u"\\" && parent_of(name) == directory) {
            names.emplace_back(last_component(name));
        }
    }
    return names;
}

FileInfo MemoryFileSystem::info_of(const Node& node) const {
    FileInfo info;
    info.file_attributes = node.is_directory ? kFileAttributeDirectory : kFileAttributeNormal;
    info.file_size = node.data.size();
    // Rounds up to whole blocks of 4096: 0 stays 0, 5 gives 4096 and 4097 gives 8192.
    info.allocation_size = (node.data.size() + 4095) / 4096 * 4096;
    info.creation_time = info.last_access_time = info.last_write_time = info.change_time =
        node.write_time;
    info.index_number = node.index;
    return info;
}

std::unique_ptr<FileContext> MemoryFileSystem::new_context(std::u16string_view file_name,
                                                           std::shared_ptr<Node> node,
                                                           OpenFileInfo& info) {
    info.file_info = info_of(*node);
    auto context = std::make_unique<Context>();
    context->name = file_name;
    context->node = std::move(node);
    // The set holds a plain pointer for rename to walk; ownership goes to the caller, and close
    // takes the pointer out again.
    contexts_.insert(context.get());
    return context;
}

NtStatus MemoryFileSystem::get_volume_info(VolumeInfo& info) {
    std::lock_guard lock(mutex_);
    std::uint64_t used = 0;
    for (const auto& [name, node] : nodes_) used += node->data.size();
    info.total_size = kVolumeSize;
    // The min keeps the unsigned subtraction from wrapping when the files hold more than the
    // reported volume size.
    info.free_size = kVolumeSize - std::min(used, kVolumeSize);
    info.volume_label = u"memory";
    return NtStatus::Success;
}

NtStatus MemoryFileSystem::get_security_by_name(std::u16string_view file_name,
                                                std::uint32_t& file_attributes,
                                                std::span<std::uint8_t>,
                                                std::size_t& descriptor_size) {
    std::lock_guard lock(mutex_);
    const auto node = find(file_name);
    if (!node) {
        return NtStatus::ObjectNameNotFound;
    }
    file_attributes = info_of(*node).file_attributes;
    // Reports that there is no descriptor for this name; the buffer is left alone.
    descriptor_size = 0;
    return NtStatus::Success;
}

std::expected<std::unique_ptr<FileContext>, NtStatus> MemoryFileSystem::create(
    std::u16string_view file_name, std::uint32_t create_options, std::uint32_t, std::uint32_t,
    std::span<const std::uint8_t>, std::uint64_t, std::span<const std::uint8_t>, bool,
    OpenFileInfo& info) {
    // Logged before the checks, so refused attempts show up in the log too.
    record("create " + text(file_name));
    std::lock_guard lock(mutex_);
    if (find(file_name)) {
        return std::unexpected(NtStatus::ObjectNameCollision);
    }
    const auto parent = find(parent_of(file_name));
    if (!parent || !parent->is_directory) {
        return std::unexpected(NtStatus::ObjectNameNotFound);
    }
    auto node = std::make_shared<Node>();
    node->is_directory = (create_options & kFileDirectoryFile) != 0;
    node->index = next_index_++;
    node->write_time = now();
    // The map gets a copy of the pointer before the context takes over the original, so both share
    // one node.
    nodes_[std::u16string(file_name)] = node;
    return new_context(file_name, std::move(node), info);
}

std::expected<std::unique_ptr<FileContext>, NtStatus> MemoryFileSystem::open(
    std::u16string_view file_name, std::uint32_t, std::uint32_t granted_access,
    OpenFileInfo& info) {
    record("open " + text(file_name) + " access=" + std::to_string(granted_access));
    std::lock_guard lock(mutex_);
    const auto name = stored_name(file_name);
    if (!name) {
        return std::unexpected(NtStatus::ObjectNameNotFound);
    }
    // The capacity is in bytes, two for each UTF-16 unit. A name that does not fit is simply not
    // reported, and the open goes on.
    if (name->size() * sizeof(char16_t) <= info.normalized_name_capacity) {
        info.normalized_name = *name;
    }
    // The context gets the stored spelling, not the requested one, because later map operations
    // need the exact key.
    return new_context(*name, find(*name), info);
}

// Empties the shared node, so other opens of the same file see the content vanish as well.
NtStatus MemoryFileSystem::overwrite(FileContext& context, std::uint32_t, bool, std::uint64_t,
                                     std::span<const std::uint8_t>, FileInfo& info) {
    auto& opened = static_cast<Context&>(context);
    record("overwrite " + text(opened.name));
    std::lock_guard lock(mutex_);
    opened.node->data.clear();
    info = info_of(*opened.node);
    return NtStatus::Success;
}

void MemoryFileSystem::cleanup(FileContext& context, std::u16string_view file_name,
                               std::uint32_t flags) {
    record("cleanup " + text(file_name) + " flags=" + std::to_string(flags));
    // Without the delete flag a cleanup leaves just its log line.
    if ((flags & kCleanupDelete) == 0) {
        return;
    }
    auto& opened = static_cast<Context&>(context);
    std::lock_guard lock(mutex_);
    // A directory goes only when empty; the name may have been renamed since the open.
    if (opened.node->is_directory && !children(opened.name).empty()) {
        return;
    }
    // Removes the name only. The context still shares the node, so the handle can be queried until
    // it is closed.
    nodes_.erase(opened.name);
}

void MemoryFileSystem::close(std::unique_ptr<FileContext> context) {
    auto& opened = static_cast<Context&>(*context);
    record("close " + text(opened.name));
    std::lock_guard lock(mutex_);
    // The pointer must leave the set before the context is freed at the end of the call, or a
    // later rename would touch freed memory.
    contexts_.erase(&opened);
}

std::expected<std::uint32_t, NtStatus> MemoryFileSystem::read(FileContext& context,
                                                              std::span<std::uint8_t> buffer,
                                                              std::uint64_t offset) {
    auto& opened = static_cast<Context&>(context);
    std::lock_guard lock(mutex_);
    // Counts refused reads and reads past the end as well.
    ++reads_;
    const std::string& data = opened.node->data;
    if (opened.node->is_directory) {
        return std::unexpected(NtStatus::InvalidDeviceRequest);
    }
    if (offset >= data.size()) {
        return 0;
    }
    // The check above keeps the subtraction from wrapping. With 5 bytes of data, offset 3 and a
    // buffer of 4, this copies 2.
    const std::size_t count = std::min<std::size_t>(buffer.size(), data.size() - offset);
    std::memcpy(buffer.data(), data.data() + offset, count);
    return static_cast<std::uint32_t>(count);
}

// Reads into a buffer of its own and returns views of it in pieces of the chosen size. The keeper
// owns that buffer, so the pieces are valid only as long as someone holds the keeper.
std::expected<HeldRead, NtStatus> MemoryFileSystem::read_held(FileContext& context,
                                                              std::uint32_t length,
                                                              std::uint64_t offset) {
    std::size_t piece = 0;
    {
        // The lock ends with this block because the read below takes the same mutex.
        std::lock_guard lock(mutex_);
        piece = held_piece_;
    }
    if (piece == 0) return FileSystemInterface::read_held(context, length, offset);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(length);
    const auto read = this->read(context, *bytes, offset);
    if (!read) return std::unexpected(read.error());
    HeldRead held;
    const std::span<const std::uint8_t> got = std::span(*bytes).first(*read);
    // Ten bytes read with a piece size of 4 give pieces of 4, 4 and 2; an empty read gives none.
    for (std::size_t at = 0; at < got.size(); at += piece) {
        held.pieces.push_back(got.subspan(at, std::min(piece, got.size() - at)));
    }
    // Moving the shared pointer does not move the bytes, so the pieces still point at the right
    // place.
    held.keeper = std::move(bytes);
    std::lock_guard lock(mutex_);
    held_keepers_.push_back(held.keeper);
    return held;
}

std::expected<std::uint32_t, NtStatus> MemoryFileSystem::write(
    FileContext& context, std::span<const std::uint8_t> buffer, std::uint64_t offset,
    bool write_to_end_of_file, bool constrained_io, FileInfo& info) {
    auto& opened = static_cast<Context&>(context);
    std::lock_guard lock(mutex_);
    std::string& data = opened.node->data;
    if (opened.node->is_directory) {
        return std::unexpected(NtStatus::InvalidDeviceRequest);
    }
    // Must come before the limits below, which depend on the final offset.
    if (write_to_end_of_file) {
        offset = data.size();
    }
    std::size_t count = buffer.size();
    if (constrained_io) {
        // Constrained writes never grow the file: with 5 bytes of data, 4 bytes at offset 3 are
        // cut to 2, and at offset 5 or beyond nothing is written.
        count = offset >= data.size() ? 0 : std::min<std::size_t>(count, data.size() - offset);
    }
    if (offset + count > data.size()) {
        // Writing past the end fills the gap with zero bytes: 2 bytes at offset 8 of a 5-byte file
        // make it 10 long, with bytes 5 to 7 zero.
        data.resize(offset + count);
    }
    std::memcpy(data.data() + offset, buffer.data(), count);
    opened.node->write_time = now();
    info = info_of(*opened.node);
    return static_cast<std::uint32_t>(count);
}

NtStatus MemoryFileSystem::flush(FileContext*, FileInfo&) {
    return NtStatus::Success;
}

// Goes through the node and not the name, so it still answers after a deleting cleanup.
NtStatus MemoryFileSystem::get_file_info(FileContext& context, FileInfo& info) {
    std::lock_guard lock(mutex_);
    info = info_of(*static_cast<Context&>(context).node);
    return NtStatus::Success;
}

NtStatus MemoryFileSystem::set_basic_info(FileContext& context, std::uint32_t, std::uint64_t,
                                          std::uint64_t, std::uint64_t last_write_time,
                                          std::uint64_t, FileInfo& info) {
    auto& opened = static_cast<Context&>(context);
    record("set_basic_info " + text(opened.name) + " write=" + std::to_string(last_write_time));
    std::lock_guard lock(mutex_);
    // Zero means leave the time as it is. The attributes and the other times are ignored.
    if (last_write_time != 0) opened.node->write_time = last_write_time;
    info = info_of(*opened.node);
    return NtStatus::Success;
}

NtStatus MemoryFileSystem::set_file_size(FileContext& context, std::uint64_t new_size,
                                         bool set_allocation_size, FileInfo& info) {
    auto& opened = static_cast<Context&>(context);
    record("set_file_size " + text(opened.name) + " " + std::to_string(new_size));
    std::lock_guard lock(mutex_);
    std::string& data = opened.node->data;
    // An allocation size can only cut the data: for a 5-byte file, 4096 changes nothing and 3
    // truncates it. A file size is applied either way and pads with zero bytes when it grows.
    if (!set_allocation_size || new_size < data.size()) {
        data.resize(new_size);
    }
    info = info_of(*opened.node);
    return NtStatus::Success;
}

// Only logs and accepts; the name goes when cleanup arrives with the delete flag.
NtStatus MemoryFileSystem::set_delete(FileContext&, std::u16string_view file_name,
                                      bool delete_file) {
    record("set_delete " + text(file_name) + " " + (delete_file ? "1" : "0"));
    return NtStatus::Success;
}

// Checks everything before changing anything, so a refused rename leaves the map and the contexts
// untouched.
NtStatus MemoryFileSystem::rename(FileContext&, std::u16string_view file_name,
                                  std::u16string_view new_file_name, bool replace_if_exists) {
    record("rename " + text(file_name) + " -> " + text(new_file_name) +
           " replace=" + (replace_if_exists ? "1" : "0"));
    std::lock_guard lock(mutex_);
    if (const auto target = find(new_file_name)) {
        if (!replace_if_exists) return NtStatus::ObjectNameCollision;
        // A folder is not replaced, even when replacing was asked for.
        if (target->is_directory) return NtStatus::AccessDenied;
    }
    const auto parent = find(parent_of(new_file_name));
    if (!find(file_name) || !parent || !parent->is_directory) {
        return NtStatus::ObjectNameNotFound;
    }
    // The renamed entries wait here until the scan is over, so the loop cannot come across names
    // it has just produced.
    std::map<std::u16string, std::shared_ptr<Node>> moved;
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        if (is_at_or_inside(it->first, file_name)) {
            std::u16string name = it->first;
            // Swaps only the leading path: renaming \d to \e turns \d\a.txt into \e\a.txt.
            name.replace(0, file_name.size(), new_file_name);
            moved[std::move(name)] = it->second;
            it = nodes_.erase(it);
        } else {
            ++it;
        }
    }
    // When a file is being replaced, this assignment puts the moved node in place of the old one.
    for (auto& [name, node] : moved) nodes_[name] = std::move(node);
    for (Context* live : contexts_) {
        // Handles on the renamed item or inside it must follow, because cleanup erases by the
        // context's name.
        if (is_at_or_inside(live->name, file_name)) {
            live->name.replace(0, file_name.size(), new_file_name);
        }
    }
    return NtStatus::Success;
}

NtStatus MemoryFileSystem::get_security(FileContext&, std::span<std::uint8_t> descriptor,
                                        std::size_t& descriptor_size) {
    const auto ours = mounting_user_security_descriptor();
    // Set before the size check, so a caller whose buffer is too small learns how much is needed.
    descriptor_size = ours.size();
    if (descriptor.size() < ours.size()) {
        return NtStatus::BufferOverflow;
    }
    std::ranges::copy(ours, descriptor.begin());
    return NtStatus::Success;
}

// Only logs the request; get_security goes on returning the mounting user's descriptor.
NtStatus MemoryFileSystem::set_security(FileContext& context, std::uint32_t security_information,
                                        std::span<const std::uint8_t>) {
    record("set_security " + text(static_cast<Context&>(context).name) + " " +
           std::to_string(security_information));
    return NtStatus::Success;
}

std::expected<std::uint32_t, NtStatus> MemoryFileSystem::read_directory(
    FileContext& context, std::optional<std::u16string_view>,
    std::optional<std::u16string_view> marker, std::span<std::uint8_t> buffer) {
    auto& opened = static_cast<Context&>(context);
    if (!opened.node->is_directory) {
        return std::unexpected(NtStatus::InvalidDeviceRequest);
    }
    // No marker means a new enumeration, which asks for the listing to be rebuilt; with a marker
    // the one already filled is used. Once acquired, the listing must be released before it is
    // read.
    if (opened.listing.acquire(!marker)) {
        std::lock_guard lock(mutex_);
        ++listing_fills_;
        for (const auto& name : children(opened.name)) {
            // The root's name already is a backslash, so it is dropped here to get \a.txt and not
            // \\a.txt. find succeeds because the lock has been held since children collected the
            // names.
            const std::u16string child = (opened.name == u"\\" ? u"" : opened.name) + u"\\" + name;
            if (!opened.listing.fill({info_of(*find(child)), name})) break;
        }
        opened.listing.release();
    }
    return opened.listing.read(marker, buffer);
}

NtStatus MemoryFileSystem::get_dir_info_by_name(FileContext& parent, std::u16string_view file_name,
                                                DirInfo& info) {
    auto& opened = static_cast<Context&>(parent);
    std::lock_guard lock(mutex_);
    // Builds the full path in the same way as read_directory, with the same exception for the
    // root.
    const std::u16string child =
        (opened.name == u"\\" ? u"" : opened.name) + u"\\" + std::u16string(file_name);
    const auto node = find(child);
    if (!node) {
        return NtStatus::ObjectNameNotFound;
    }
    info = {info_of(*node), std::u16string(file_name)};
    return NtStatus::Success;
}

}  // namespace velmora::winfsp::testing
