/*
 * Wraps another store and splits its interface in two: reads are awaited on the inner store and
 * their results handed back as they come, while writes and removals end at a shared refusal. The
 * inner store is not touched on the refused paths, so a caller sees the same error whether or not
 * the key exists.
 */
#include "read_only_store.hpp"

namespace velmora::engine {

namespace {

// Built anew for each refused call; one place keeps the kind and the wording the same for them.
storage::StorageError refusal() {
    return storage::StorageError::unsupported("versione passata in sola lettura");
}

}  // namespace

Task<storage::Result<std::vector<std::uint8_t>>> ReadOnlyStore::get(std::string_view key) {
    co_return co_await inner_->get(key);
}

Task<storage::Result<void>> ReadOnlyStore::put(std::string_view, std::span<const std::uint8_t>) {
    co_return std::unexpected(refusal());
}

// Checkpoints are refused like plain puts, since they too would store a state.
Task<storage::Result<void>> ReadOnlyStore::put_checkpoint(std::string_view,
                                                          std::span<const std::uint8_t>) {
    co_return std::unexpected(refusal());
}

Task<storage::Result<void>> ReadOnlyStore::remove(std::string_view) {
    co_return std::unexpected(refusal());
}

Task<storage::Result<void>> ReadOnlyStore::remove_prefix(std::string_view) {
    co_return std::unexpected(refusal());
}

Task<storage::Result<void>> ReadOnlyStore::remove_prefix_secure(std::string_view) {
    co_return std::unexpected(refusal());
}

Task<storage::Result<std::vector<std::uint64_t>>> ReadOnlyStore::history(std::string_view key) {
    co_return co_await inner_->history(key);
}

Task<storage::Result<std::vector<std::uint8_t>>> ReadOnlyStore::get_at(std::string_view key,
                                                                       std::uint64_t stamp) {
    co_return co_await inner_->get_at(key, stamp);
}

Task<storage::Result<std::optional<storage::VersionTag>>> ReadOnlyStore::version_tag(
    std::string_view key) {
    co_return co_await inner_->version_tag(key);
}

bool ReadOnlyStore::gives_version_tags() const {
    return inner_->gives_version_tags();
}

}  // namespace velmora::engine
