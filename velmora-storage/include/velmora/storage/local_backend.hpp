#pragma once
// LocalBackend: a StorageBackend on a folder of the local file system; each object is one file
// under the root, each "/" (or "\") of its key a folder level.
//
// Every operation maps its key through normalize_object_key and refuses, before touching the
// file system, a key that could name the root itself or anything outside it (a Backend error
// ending in "(protezione anti wipe-root, FIX-3)" or "(anti wipe-root, FIX-3)").
//
// A put writes a hidden temporary file ".{name}.tmp{n}" beside the target and renames it over
// the target, so readers see the old or the new content whole, never a part. A fragment's key
// holds a fresh random id that nothing names before its put returns, so a fragment is created
// at its name at once, and removed again when its write fails; only a name that holds a file
// already is replaced through a temporary file. list never shows files whose names begin with
// ".". A missing object is NotFound for get and success for remove and remove_prefix; other
// system failures are Backend with the system's text.
//
// Summing the folder's sizes walks every file it holds, and every chunk upload asks each of its
// back ends for its quota, so quota never walks: its `used` is that of the last walk, made on a
// thread of its own when asked for and none is younger than kQuotaWalkReuse (none before the
// first walk ends); its `free` is read at each call. One handle serves
// concurrent operations from any thread.
//
// A put leaves its file to the system's write-back; make_puts_durable flushes every file put
// since the last one, then the folders their names were made in. A folder a put makes is flushed
// into its parent at once.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <velmora/storage/file_io.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/storage/storage_backend.hpp>
#include <velmora/storage/version_tag.hpp>

namespace velmora::storage {

class FolderUsage;
class UnsyncedWrites;

class LocalBackend final : public StorageBackend {
  public:
    static constexpr std::chrono::seconds kQuotaWalkReuse{5};

    LocalBackend(std::string name, std::filesystem::path root);
    ~LocalBackend() override;

    [[nodiscard]] std::string id() const override { return name_; }
    Task<Result<void>> put(std::string_view key, std::span<const std::uint8_t> bytes) override;
    Task<Result<std::vector<std::uint8_t>>> get(std::string_view key) override;
    // Reads the file straight into the buffer; the hint is not used.
    Task<Result<std::size_t>> get_into(std::string_view key, std::optional<std::string_view> hint,
                                       std::span<std::uint8_t> buffer) override;
    Task<Result<void>> remove(std::string_view key) override;
    Task<Result<QuotaInfo>> quota() override;
    // Keys that begin with prefix, compared byte by byte, in the order of a depth-first walk.
    Task<Result<std::vector<std::string>>> list(std::string_view prefix) override;
    // The prefix names one folder (removed with all it holds) or one file: "disks/d1/" removes
    // the folder disks/d1, and "disks/d" does not touch it.
    Task<Result<void>> remove_prefix(std::string_view prefix) override;
    // Overwrites each listed file under the prefix's folder with zeros and flushes it, then
    // remove_prefix. Links are not followed.
    Task<Result<void>> remove_prefix_secure(std::string_view prefix) override;
    // Backend with the system's text when a flush fails; what was not flushed is tried again
    // by the next call.
    Task<Result<void>> make_puts_durable() override;

    // The object's version tag from its file's metadata, at once and without reading it (the
    // rule and its wait are file_version_tag.hpp's); NotFound when the key holds none, the
    // key's refusal as for get.
    [[nodiscard]] Result<std::optional<VersionTag>> version_tag(std::string_view key) const;

    // A put for the record store (local_store.hpp): written with write_file_durably (file_io.hpp),
    // its missing folders made with create_folders_durably, so a record that was put survives a
    // power loss. The key's refusal and the errors as for put.
    [[nodiscard]] Task<Result<void>> put_durably(std::string_view key,
                                                 std::span<const std::uint8_t> bytes) const;
    // put_durably for a key that names nothing yet, of a record whose reader tells a torn one:
    // written at its name at once (write_new_file_durably), one that stands there replaced as
    // put_durably replaces it.
    [[nodiscard]] Task<Result<void>> put_new_durably(std::string_view key,
                                                     std::span<const std::uint8_t> bytes) const;

  private:
    using DurableWrite = std::error_code (*)(const std::filesystem::path&,
                                             std::span<const std::uint8_t>, DurableFlushes);
    // The record written with `write`, its missing folders made durably.
    [[nodiscard]] Result<void> write_record(std::string_view key,
                                            std::span<const std::uint8_t> bytes,
                                            DurableWrite write) const;
    // The file of a key strictly inside the root, or nothing when the key is refused.
    [[nodiscard]] std::optional<std::filesystem::path> object_path(std::string_view key) const;
    [[nodiscard]] std::vector<std::string> list_keys(std::string_view prefix) const;

    std::string name_;
    std::filesystem::path root_;
    std::unique_ptr<FolderUsage> usage_;
    std::unique_ptr<UnsyncedWrites> unsynced_;
};

// Creates root with its missing parents (an existing folder is fine), each flushed into the
// folder above it (create_folders_durably), and the back end on it; Backend with the system's
// text when the folder cannot be made.
[[nodiscard]] Result<std::shared_ptr<LocalBackend>> new_local_backend(std::string name,
                                                                      std::filesystem::path root);

}  // namespace velmora::storage
