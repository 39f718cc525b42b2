#include <velmora/storage/forwarding_store.hpp>

namespace velmora::storage {

// Each call returns the wrapped operation's task itself, so the caller awaits exactly what the
// wrapped store does.

Task<Result<std::vector<std::uint8_t>>> ForwardingStore::get(std::string_view key) {
    return inner_->get(key);
}

Task<Result<void>> ForwardingStore::put(std::string_view key, std::span<const std::uint8_t> bytes) {
    return inner_->put(key, bytes);
}

Task<Result<void>> ForwardingStore::put_checkpoint(std::string_view key,
                                                   std::span<const std::uint8_t> bytes) {
    return inner_->put_checkpoint(key, bytes);
}

Task<Result<void>> ForwardingStore::remove(std::string_view key) {
    return inner_->remove(key);
}

Task<Result<void>> ForwardingStore::remove_prefix(std::string_view prefix) {
    return inner_->remove_prefix(prefix);
}

Task<Result<void>> ForwardingStore::remove_prefix_secure(std::string_view prefix) {
    return inner_->remove_prefix_secure(prefix);
}

Task<Result<std::vector<std::uint64_t>>> ForwardingStore::history(std::string_view key) {
    return inner_->history(key);
}

Task<Result<std::vector<std::uint8_t>>> ForwardingStore::get_at(std::string_view key,
                                                                std::uint64_t stamp) {
    return inner_->get_at(key, stamp);
}

bool ForwardingStore::is_local() const {
    return inner_->is_local();
}

Task<Result<std::optional<VersionTag>>> ForwardingStore::version_tag(std::string_view key) {
    return inner_->version_tag(key);
}

bool ForwardingStore::gives_version_tags() const {
    return inner_->gives_version_tags();
}

}  // namespace velmora::storage
