#include <fmt/format.h>
#include <sys/statvfs.h>

#include <atomic>
#include <velmora/storage/file_io.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/local_backend.hpp>
#include <velmora/storage/object_key.hpp>

#include "file_version_tag.hpp"
#include "folder_usage.hpp"
#include "folder_walk.hpp"
#include "unsynced_writes.hpp"

namespace velmora::storage {

namespace {

// Distinct temporary names for concurrent puts of one key, across every back end.
std::atomic<std::uint64_t> temporary_counter{0};

StorageError system_failure(const std::error_code& error) {
    return StorageError::backend(error.message());
}

StorageError refusal(fmt::format_string<std::string> text, std::string_view key) {
    return StorageError::backend(fmt::format(text, quote_key(key)));
}

// A read of a key that could name something outside the root.
StorageError read_refusal(std::string_view key) {
    return refusal("get rifiutato: chiave pericolosa {} (protezione anti wipe-root, FIX-3)", key);
}

// The key holds no object: the file or one of its folders is missing.
bool names_nothing(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// A second guard: whatever the key rule, a relative key must name something strictly below the
// folder it is joined to, with no empty, "." or ".." segment.
bool stays_below(std::string_view relative) {
    if (relative.empty() || relative.front() == '/') return false;
    for (std::size_t start = 0; start <= relative.size();) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view segment = relative.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

bool is_hidden(const std::filesystem::path& file) {
    return file.filename().string().starts_with('.');
}

// Runs `write` for a file at target; the folder is made when the first write into it finds it
// missing, and the write runs once more.
template <class Write>
std::error_code in_its_folder(const std::filesystem::path& target, Write write) {
    std::error_code error = write();
    if (error == std::errc::no_such_file_or_directory) {
        // Flushed into their parents as they are made: the put that makes them may fail, and a
        // later one into them succeed.
        error = create_folders_durably(target.parent_path());
        if (!error) error = write();
    }
    return error;
}

Result<void> write_replacing(const std::filesystem::path& target,
                             std::span<const std::uint8_t> bytes, UnsyncedWrites& unsynced) {
    const std::filesystem::path temporary =
        target.parent_path() /
        fmt::format(".{}.tmp{}", target.filename().string(), temporary_counter.fetch_add(1));
    // A failed write or rename takes its temporary file with it: no half-written leftovers.
    const std::error_code error =
        in_its_folder(target, [&] { return replace_file(target, temporary, bytes); });
    if (error) return std::unexpected(system_failure(error));
    unsynced.wrote(target);
    return {};
}

// A new file at target, removed again by a failed write; where one stands there already, it is
// replaced whole instead. The barrier flushes it through the descriptor it was written with.
Result<void> write_fresh(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         UnsyncedWrites& unsynced) {
    int written_fd = -1;
    const std::error_code error = in_its_folder(target, [&] {
        auto written = write_new_file(target, bytes);
        if (!written) return written.error();
        written_fd = *written;
        return std::error_code{};
    });
    if (error == std::errc::file_exists) return write_replacing(target, bytes, unsynced);
    if (error) return std::unexpected(system_failure(error));
    unsynced.wrote(target, written_fd);
    return {};
}

// The prefix's folder with all it holds, or its one file; a missing one is success.
Result<void> remove_folder_or_file(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error && !names_nothing(error)) return std::unexpected(system_failure(error));
    return {};
}

}  // namespace

LocalBackend::LocalBackend(std::string name, std::filesystem::path root)
    : name_(std::move(name)),
      root_(std::move(root)),
      usage_(std::make_unique<FolderUsage>(root_, kQuotaWalkReuse)),
      unsynced_(std::make_unique<UnsyncedWrites>(root_)) {}

LocalBackend::~LocalBackend() = default;

std::optional<std::filesystem::path> LocalBackend::object_path(std::string_view key) const {
    const std::optional<std::string> normalized = normalize_object_key(key);
    if (!normalized || !stays_below(*normalized)) return std::nullopt;
    // Joined as text: the path is taken apart into its components once, not at every step.
    std::string path = root_.native();
    if (!path.ends_with('/')) path += '/';
    path += *normalized;
    return std::filesystem::path(std::move(path));
}

Task<Result<void>> LocalBackend::put(std::string_view key, std::span<const std::uint8_t> bytes) {
    const std::optional<std::filesystem::path> path = object_path(key);
    if (!path) {
        co_return std::unexpected(
            refusal("put rifiutato: chiave pericolosa {} (protezione anti wipe-root, FIX-3)", key));
    }
    // A fragment's key holds a fresh random id, which nothing reads before this put returns:
    // its bytes go straight to their name, without a temporary file and a rename.
    if (is_fragment_object_key(key)) co_return write_fresh(*path, bytes, *unsynced_);
    co_return write_replacing(*path, bytes, *unsynced_);
}

Task<Result<void>> LocalBackend::make_puts_durable() {
    if (const std::error_code error = unsynced_->sync(); error) {
        co_return std::unexpected(system_failure(error));
    }
    co_return Result<void>{};
}

Task<Result<void>> LocalBackend::put_durably(std::string_view key,
                                             std::span<const std::uint8_t> bytes) const {
    co_return write_record(key, bytes, &write_file_durably);
}

Task<Result<void>> LocalBackend::put_new_durably(std::string_view key,
                                                 std::span<const std::uint8_t> bytes) const {
    co_return write_record(key, bytes, &write_new_file_durably);
}

Result<void> LocalBackend::write_record(std::string_view key, std::span<const std::uint8_t> bytes,
                                        DurableWrite write) const {
    const std::optional<std::filesystem::path> path = object_path(key);
    if (!path) {
        return std::unexpected(
            refusal("put rifiutato: chiave pericolosa {} (protezione anti wipe-root, FIX-3)", key));
    }
    const std::error_code error =
        in_its_folder(*path, [&] { return write(*path, bytes, system_flushes()); });
    if (error) return std::unexpected(system_failure(error));
    return {};
}

Task<Result<std::vector<std::uint8_t>>> LocalBackend::get(std::string_view key) {
    const std::optional<std::filesystem::path> path = object_path(key);
    if (!path) co_return std::unexpected(read_refusal(key));
    auto bytes = read_file(*path);
    if (!bytes && names_nothing(bytes.error()))
        co_return std::unexpected(StorageError::not_found());
    if (!bytes) co_return std::unexpected(system_failure(bytes.error()));
    co_return std::move(*bytes);
}

Task<Result<std::size_t>> LocalBackend::get_into(std::string_view key,
                                                 std::optional<std::string_view> /*hint*/,
                                                 std::span<std::uint8_t> buffer) {
    const std::optional<std::filesystem::path> path = object_path(key);
    if (!path) co_return std::unexpected(read_refusal(key));
    auto read = read_file_into(*path, buffer);
    if (!read && names_nothing(read.error())) co_return std::unexpected(StorageError::not_found());
    if (!read && read.error() == std::errc::file_too_large)
        co_return std::unexpected(longer_than_buffer(buffer.size()));
    if (!read) co_return std::unexpected(system_failure(read.error()));
    co_return *read;
}

Result<std::optional<VersionTag>> LocalBackend::version_tag(std::string_view key) const {
    const std::optional<std::filesystem::path> path = object_path(key);
    if (!path) return std::unexpected(read_refusal(key));
    auto tag = file_version_tag(*path);
    if (!tag && names_nothing(tag.error())) return std::unexpected(StorageError::not_found());
    if (!tag) return std::unexpected(system_failure(tag.error()));
    return *tag;
}

Task<Result<void>> LocalBackend::remove(std::string_view key) {
    const std::optional<std::filesystem::path> path = object_path(key);
    if (!path) {
        co_return std::unexpected(refusal(
            "delete rifiutato: chiave pericolosa {} (protezione anti wipe-root, FIX-3)", key));
    }
    const std::error_code error = unlink_file(*path);
    if (error && !names_nothing(error)) co_return std::unexpected(system_failure(error));
    co_return Result<void>{};
}

Task<Result<QuotaInfo>> LocalBackend::quota() {
    QuotaInfo quota;
    quota.used = usage_->used_bytes();
    struct statvfs volume {};
    if (::statvfs(root_.c_str(), &volume) == 0) {
        quota.free = std::uint64_t{volume.f_bavail} * volume.f_frsize;
    }
    co_return quota;
}

Task<Result<std::vector<std::string>>> LocalBackend::list(std::string_view prefix) {
    co_return list_keys(prefix);
}

std::vector<std::string> LocalBackend::list_keys(std::string_view prefix) const {
    std::vector<std::string> keys;
    walk_files(root_, [&](std::string_view key, const std::filesystem::directory_entry& entry) {
        if (!is_hidden(entry.path()) && key.starts_with(prefix)) keys.emplace_back(key);
    });
    return keys;
}

Task<Result<void>> LocalBackend::remove_prefix(std::string_view prefix) {
    const std::optional<std::filesystem::path> path = object_path(prefix);
    if (!path) {
        co_return std::unexpected(refusal(
            "remove_prefix rifiutato: prefix pericoloso {} (protezione anti wipe-root, FIX-3)",
            prefix));
    }
    co_return remove_folder_or_file(*path);
}

Task<Result<void>> LocalBackend::remove_prefix_secure(std::string_view prefix) {
    const std::optional<std::filesystem::path> path = object_path(prefix);
    if (!path) {
        co_return std::unexpected(
            refusal("remove_prefix_secure rifiutato: prefix pericoloso {} (anti wipe-root, FIX-3)",
                    prefix));
    }
    // Only what the removal below takes: the prefix's own file or the files inside its folder,
    // never keys that merely begin with the same characters.
    const std::string folder_key = *normalize_object_key(prefix);
    for (const std::string& key : list_keys(folder_key)) {
        if (key != folder_key && !key.starts_with(folder_key + '/')) continue;
        if (const auto file = object_path(key)) overwrite_with_zeros(*file);
    }
    co_return remove_folder_or_file(*path);
}

Result<std::shared_ptr<LocalBackend>> new_local_backend(std::string name,
                                                        std::filesystem::path root) {
    // Flushed into the folders above: the records put durably in it are lost with their root.
    if (const std::error_code error = create_folders_durably(root))
        return std::unexpected(system_failure(error));
    return std::make_shared<LocalBackend>(std::move(name), std::move(root));
}

}  // namespace velmora::storage
