#include <velmora/storage/forwarding_backend.hpp>

namespace velmora::storage {

// Each call returns the wrapped operation's task itself, so the caller awaits exactly what the
// wrapped back end does.

Task<Result<void>> ForwardingBackend::put(std::string_view key,
                                          std::span<const std::uint8_t> bytes) {
    return inner_->put(key, bytes);
}

Task<Result<std::optional<std::string>>> ForwardingBackend::put_returning_id(
    std::string_view key, std::span<const std::uint8_t> bytes) {
    return inner_->put_returning_id(key, bytes);
}

Task<Result<std::vector<std::uint8_t>>> ForwardingBackend::get(std::string_view key) {
    return inner_->get(key);
}

Task<Result<std::vector<std::uint8_t>>> ForwardingBackend::get_with_hint(
    std::string_view key, std::optional<std::string_view> hint) {
    return inner_->get_with_hint(key, hint);
}

Task<Result<void>> ForwardingBackend::remove(std::string_view key) {
    return inner_->remove(key);
}

Task<Result<QuotaInfo>> ForwardingBackend::quota() {
    return inner_->quota();
}

Task<Result<std::vector<std::string>>> ForwardingBackend::list(std::string_view prefix) {
    return inner_->list(prefix);
}

Task<Result<void>> ForwardingBackend::remove_prefix(std::string_view prefix) {
    return inner_->remove_prefix(prefix);
}

Task<Result<void>> ForwardingBackend::remove_prefix_secure(std::string_view prefix) {
    return inner_->remove_prefix_secure(prefix);
}

Task<Result<void>> ForwardingBackend::make_puts_durable() {
    return inner_->make_puts_durable();
}

}  // namespace velmora::storage
