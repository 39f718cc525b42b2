#pragma once
// BlobStore: where a space keeps its small sealed records (the account record, the disk catalog,
// the sizes record, disk keys, disk states and journal deltas), each a whole value under a text
// key such as "catalog" or "disks/{id}/state".
//
// Ownership and threads: a store is held as std::shared_ptr<BlobStore> and one handle serves
// many tasks and threads at once, so implementations keep no per-call state. Each asynchronous
// operation starts nothing when called; it runs while the caller awaits it. Key and byte
// arguments are borrowed: they must stay alive until the awaited operation completes.
//
// Errors are StorageError values, as for StorageBackend: NotFound - no record under the key;
// Offline - the store could not be reached; Unsupported - the store cannot do the operation;
// Backend - a refusal or any other failure, with its text. Nothing is thrown.
//
// The defaults below never change an error's variant.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>
#include <velmora/storage/result.hpp>
#include <velmora/storage/version_tag.hpp>
#include <velmora/types/task.hpp>

namespace velmora::storage {

class BlobStore {
  public:
    virtual ~BlobStore() = default;

    // The record's bytes; NotFound when the key holds none.
    virtual Task<Result<std::vector<std::uint8_t>>> get(std::string_view key) = 0;

    // Stores bytes under key, replacing the record of the same key.
    virtual Task<Result<void>> put(std::string_view key, std::span<const std::uint8_t> bytes) = 0;

    // A put that marks a resting point of the record's history (a full disk state written in
    // place of journal deltas). Default: put, for stores that keep no versions.
    virtual Task<Result<void>> put_checkpoint(std::string_view key,
                                              std::span<const std::uint8_t> bytes);

    // A put under a key that holds no record yet, of bytes whose reader tells a torn record from
    // a whole one and takes a torn one for none (a sealed journal entry): the store may write
    // them at the key at once, so that a crash during the put can leave a torn record there. A
    // key that holds a record has it replaced as put replaces it. Default: put.
    virtual Task<Result<void>> put_new(std::string_view key, std::span<const std::uint8_t> bytes);
    // Deletes the record; a key that holds none is success.
    virtual Task<Result<void>> remove(std::string_view key) = 0;

    // Removes every record whose key begins with prefix.
    virtual Task<Result<void>> remove_prefix(std::string_view prefix) = 0;

    // remove_prefix that first makes the old contents unreadable where the store can.
    // Default: remove_prefix.
    virtual Task<Result<void>> remove_prefix_secure(std::string_view prefix);

    // The stamps of the record's stored versions, for stores that keep versions.
    // Default: an empty list.
    virtual Task<Result<std::vector<std::uint64_t>>> history(std::string_view key);

    // The record as it was at a stamp from history. Default: Unsupported.
    virtual Task<Result<std::vector<std::uint8_t>>> get_at(std::string_view key,
                                                           std::uint64_t stamp);

    // The record's version tag (version_tag.hpp), asked without reading the record; NotFound
    // when the key holds none. No tag when the store cannot tell cheaply, or cannot tell yet
    // (a write too recent to tell apart from a later one): the caller then reads the record.
    // Default: no tag, for every key.
    virtual Task<Result<std::optional<VersionTag>>> version_tag(std::string_view key);

    // Whether every operation is done on this computer's own files or memory, never waiting on
    // the network: a thread outside any task runtime may then run it in place, sooner than on a
    // runtime, which a network store wants for the connections it keeps. Default: false.
    [[nodiscard]] virtual bool is_local() const;

    // Whether version_tag gives tags at all, once a write is old enough to tell apart: false
    // for a store that never gives one. Default: false.
    [[nodiscard]] virtual bool gives_version_tags() const;
};

}  // namespace velmora::storage
