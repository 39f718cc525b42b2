#pragma once
// MemoryStore: a BlobStore in memory, for tests of every layer that keeps records. It keeps
// each record's versions, so history and get_at answer like a versioned store: every put or
// put_checkpoint adds a version under a new stamp (one counter for the whole store, from 1),
// and the version remembers which of the two wrote it. remove and the prefix removals drop the
// records with all their versions; prefixes are compared byte by byte. get_at of a stamp the
// record does not have is NotFound. A record's version tag is the stamp of its newest version,
// so every write gives it a new one.
//
// For tests to observe and steer it: calls(op) counts the calls of each operation (a failed one
// too), versions(key) shows a record's versions without counting as a call, and fail(op, error)
// makes every later call of op fail with that error, changing nothing, until heal(op).
//
// Thread-safe: one mutex guards the records, the failures and the counters; it is never held
// across a suspension.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <velmora/storage/blob_store.hpp>
#include <velmora/storage/blob_store_operation.hpp>

namespace velmora::storage {

struct StoredVersion {
    std::uint64_t stamp = 0;
    std::vector<std::uint8_t> bytes;
    bool checkpoint = false;  // written by put_checkpoint

    bool operator==(const StoredVersion&) const = default;
};

class MemoryStore final : public BlobStore {
  public:
    Task<Result<std::vector<std::uint8_t>>> get(std::string_view key) override;
    Task<Result<void>> put(std::string_view key, std::span<const std::uint8_t> bytes) override;
    Task<Result<void>> put_checkpoint(std::string_view key,
                                      std::span<const std::uint8_t> bytes) override;
    Task<Result<void>> remove(std::string_view key) override;
    Task<Result<void>> remove_prefix(std::string_view prefix) override;
    Task<Result<void>> remove_prefix_secure(std::string_view prefix) override;
    // The record's stamps, oldest first; empty for a key that holds none.
    Task<Result<std::vector<std::uint64_t>>> history(std::string_view key) override;
    Task<Result<std::vector<std::uint8_t>>> get_at(std::string_view key,
                                                   std::uint64_t stamp) override;
    Task<Result<std::optional<VersionTag>>> version_tag(std::string_view key) override;
    [[nodiscard]] bool is_local() const override { return true; }
    [[nodiscard]] bool gives_version_tags() const override { return true; }

    void fail(BlobStoreOperation op, StorageError error);
    void heal(BlobStoreOperation op);
    [[nodiscard]] std::uint64_t calls(BlobStoreOperation op) const;
    // Oldest first; empty for a key that holds none.
    [[nodiscard]] std::vector<StoredVersion> versions(std::string_view key) const;

  private:
    // Each operation's work, done under mutex_ outside any coroutine.
    Result<std::vector<std::uint8_t>> read(BlobStoreOperation op, std::string_view key,
                                           std::optional<std::uint64_t> stamp);
    Result<void> append(BlobStoreOperation op, std::string_view key,
                        std::span<const std::uint8_t> bytes);
    // The key itself for Remove, every key that begins with it for the prefix removals.
    Result<void> erase(BlobStoreOperation op, std::string_view key_or_prefix);
    Result<std::vector<std::uint64_t>> stamps(std::string_view key);
    Result<std::optional<VersionTag>> newest_tag(std::string_view key);
    // Counts the call and answers its injected failure, if any. Caller holds mutex_.
    std::optional<StorageError> enter(BlobStoreOperation op);

    mutable std::mutex mutex_;
    std::map<std::string, std::vector<StoredVersion>, std::less<>> records_;
    std::array<std::optional<StorageError>, kBlobStoreOperationCount> failures_;
    std::array<std::uint64_t, kBlobStoreOperationCount> calls_{};
    std::uint64_t next_stamp_ = 1;
};

}  // namespace velmora::storage
