#pragma once
// StorageBackend: one place that keeps objects (bytes under a text key) outside the open disk:
// the local data folder, a cloud account, the account service's chunk store.
//
// Ownership and threads: a back end is held as std::shared_ptr<StorageBackend> and one handle
// serves many tasks and threads at once, so implementations keep no per-call state. Each
// asynchronous operation starts nothing when called; it runs while the caller awaits it. Key
// and byte arguments are borrowed: they must stay alive until the awaited operation completes.
//
// Errors, as callers act on them: NotFound - the key holds no object; Offline - the service
// could not be reached (the caller turns it into pending work); AuthRevoked - the account must
// be connected again; SessionExpired - the user must sign in again; RateLimited - wait the
// carried time; Unsupported - the store cannot do the operation; Backend - any other failure,
// with the provider's or the system's text. Nothing is thrown and nothing retried here.
//
// The defaults below never change an error's variant.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/storage/quota_info.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/types/task.hpp>

namespace velmora::storage {

class StorageBackend {
  public:
    virtual ~StorageBackend() = default;

    // The text that names this back end in stored placements, compared as text.
    [[nodiscard]] virtual std::string id() const = 0;

    // Stores bytes under key, replacing an object of the same key.
    virtual Task<Result<void>> put(std::string_view key, std::span<const std::uint8_t> bytes) = 0;

    // For providers that give each object an id of their own, handed back later as the hint of
    // get_with_hint. Default: put, then no id.
    virtual Task<Result<std::optional<std::string>>> put_returning_id(
        std::string_view key, std::span<const std::uint8_t> bytes);

    // The object's bytes; NotFound when the key holds none.
    virtual Task<Result<std::vector<std::uint8_t>>> get(std::string_view key) = 0;

    // Default: get with the key; the hint is not used.
    virtual Task<Result<std::vector<std::uint8_t>>> get_with_hint(
        std::string_view key, std::optional<std::string_view> hint);

    // Reads the object into the front of buffer: the number of bytes read. NotFound when the key
    // holds none; the longer_than_buffer error when the object does not fit, the buffer then
    // holding nothing usable (nothing is written past its end). The hint is get_with_hint's.
    // Default: get_with_hint, then a copy.
    virtual Task<Result<std::size_t>> get_into(std::string_view key,
                                               std::optional<std::string_view> hint,
                                               std::span<std::uint8_t> buffer);

    // Deletes the object; a key that holds none is success.
    virtual Task<Result<void>> remove(std::string_view key) = 0;

    virtual Task<Result<QuotaInfo>> quota() = 0;

    // Whole keys (as stored, not relative to the prefix) that begin with prefix, in an order of
    // the back end's choosing.
    virtual Task<Result<std::vector<std::string>>> list(std::string_view prefix) = 0;

    // Removes the objects under prefix. Default: list, then remove each key in the listed order,
    // one at a time; the first failure (NotFound included) ends it, later keys untouched.
    virtual Task<Result<void>> remove_prefix(std::string_view prefix);

    // Whether remove_prefix removes a provider folder in one request.
    [[nodiscard]] virtual bool prefix_is_folder() const { return false; }

    // remove_prefix that first makes old contents unreadable where the store can.
    // Default: remove_prefix.
    virtual Task<Result<void>> remove_prefix_secure(std::string_view prefix);

    // Makes every object whose put has answered survive a power loss, so that a record naming
    // them may be stored next. Default: nothing, for stores whose put answer is that promise.
    virtual Task<Result<void>> make_puts_durable();
};

// The Backend error of a get_into whose object is longer than the buffer's `capacity` bytes.
[[nodiscard]] StorageError longer_than_buffer(std::size_t capacity);

}  // namespace velmora::storage
