#include <velmora/storage/counting_backend.hpp>

namespace velmora::storage {

// Each operation counts when it is called and returns the wrapped operation's task itself,
// so the caller awaits exactly what the wrapped back end does.

Task<Result<void>> CountingBackend::put(std::string_view key, std::span<const std::uint8_t> bytes) {
    count(BackendOperation::Put);
    return ForwardingBackend::put(key, bytes);
}

Task<Result<std::optional<std::string>>> CountingBackend::put_returning_id(
    std::string_view key, std::span<const std::uint8_t> bytes) {
    count(BackendOperation::PutReturningId);
    return ForwardingBackend::put_returning_id(key, bytes);
}

Task<Result<std::vector<std::uint8_t>>> CountingBackend::get(std::string_view key) {
    count(BackendOperation::Get);
    return ForwardingBackend::get(key);
}

Task<Result<std::vector<std::uint8_t>>> CountingBackend::get_with_hint(
    std::string_view key, std::optional<std::string_view> hint) {
    count(BackendOperation::GetWithHint);
    return ForwardingBackend::get_with_hint(key, hint);
}

Task<Result<void>> CountingBackend::remove(std::string_view key) {
    count(BackendOperation::Remove);
    return ForwardingBackend::remove(key);
}

Task<Result<QuotaInfo>> CountingBackend::quota() {
    count(BackendOperation::Quota);
    return ForwardingBackend::quota();
}

Task<Result<std::vector<std::string>>> CountingBackend::list(std::string_view prefix) {
    count(BackendOperation::List);
    return ForwardingBackend::list(prefix);
}

Task<Result<void>> CountingBackend::remove_prefix(std::string_view prefix) {
    count(BackendOperation::RemovePrefix);
    return ForwardingBackend::remove_prefix(prefix);
}

Task<Result<void>> CountingBackend::remove_prefix_secure(std::string_view prefix) {
    count(BackendOperation::RemovePrefixSecure);
    return ForwardingBackend::remove_prefix_secure(prefix);
}

std::uint64_t CountingBackend::calls(BackendOperation operation) const {
    return calls_[static_cast<std::size_t>(operation)].load();
}

void CountingBackend::count(BackendOperation operation) {
    calls_[static_cast<std::size_t>(operation)].fetch_add(1);
}

}  // namespace velmora::storage
