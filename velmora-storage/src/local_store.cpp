#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <velmora/storage/local_store.hpp>
#include <velmora/storage/object_key.hpp>

namespace velmora::storage {

namespace {

constexpr std::array<std::string_view, 2> kReservedKeys = {"account", "account.bak"};

bool is_reserved(std::string_view key) {
    const std::optional<std::string> normalized = normalize_object_key(key);
    return normalized && std::ranges::find(kReservedKeys, *normalized) != kReservedKeys.end();
}

// The prefix as the back end would map it, which never ends in "/"; a prefix the mapper refuses
// is compared with its trailing "/" dropped, so "" and "/" count as the empty prefix.
std::string comparable_prefix(std::string_view prefix) {
    if (std::optional<std::string> normalized = normalize_object_key(prefix)) return *normalized;
    while (prefix.ends_with('/')) prefix.remove_suffix(1);
    return std::string(prefix);
}

// The reserved key that a removal of prefix would take, if any.
std::optional<std::string_view> reserved_key_under(std::string_view prefix) {
    const std::string comparable = comparable_prefix(prefix);
    for (const std::string_view reserved : kReservedKeys) {
        if (reserved.starts_with(comparable)) return reserved;
    }
    return std::nullopt;
}

StorageError prefix_refusal(std::string_view operation, std::string_view prefix,
                            std::string_view reserved) {
    return StorageError::backend(
        fmt::format("{} {} rifiutato: catturerebbe la chiave riservata {} (FIX-3)", operation,
                    quote_key(prefix), quote_key(reserved)));
}

}  // namespace

Task<Result<std::vector<std::uint8_t>>> LocalStore::get(std::string_view key) {
    co_return co_await backend_->get(key);
}

Task<Result<void>> LocalStore::put(std::string_view key, std::span<const std::uint8_t> bytes) {
    co_return co_await backend_->put(key, bytes);
}

Task<Result<void>> LocalStore::remove(std::string_view key) {
    if (is_reserved(key)) {
        co_return std::unexpected(StorageError::backend(fmt::format(
            "delete rifiutato: chiave riservata {} (protezione identità, FIX-3)", quote_key(key))));
    }
    co_return co_await backend_->remove(key);
}

Task<Result<void>> LocalStore::remove_prefix(std::string_view prefix) {
    if (const auto reserved = reserved_key_under(prefix)) {
        co_return std::unexpected(prefix_refusal("remove_prefix", prefix, *reserved));
    }
    co_return co_await backend_->remove_prefix(prefix);
}

Task<Result<void>> LocalStore::remove_prefix_secure(std::string_view prefix) {
    if (const auto reserved = reserved_key_under(prefix)) {
        co_return std::unexpected(prefix_refusal("remove_prefix_secure", prefix, *reserved));
    }
    co_return co_await backend_->remove_prefix_secure(prefix);
}

}  // namespace velmora::storage
