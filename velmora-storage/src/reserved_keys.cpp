#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <velmora/storage/object_key.hpp>
#include <velmora/storage/reserved_keys.hpp>

namespace velmora::storage {
namespace {

// The prefix as the back end would map it, which never ends in "/"; a prefix the mapper refuses
// is compared with its trailing "/" dropped, so "" and "/" count as the empty prefix.
std::string comparable_prefix(std::string_view prefix) {
    if (std::optional<std::string> normalized = normalize_object_key(prefix)) return *normalized;
    while (prefix.ends_with('/')) prefix.remove_suffix(1);
    return std::string(prefix);
}

}  // namespace

std::optional<StorageError> reserved_key_refusal(std::string_view key,
                                                 std::span<const std::string_view> reserved) {
    const std::optional<std::string> normalized = normalize_object_key(key);
    if (!normalized || std::ranges::find(reserved, *normalized) == reserved.end()) {
        return std::nullopt;
    }
    return StorageError::backend(fmt::format(
        "delete rifiutato: chiave riservata {} (protezione identità, FIX-3)", quote_key(key)));
}

std::optional<StorageError> reserved_prefix_refusal(std::string_view operation,
                                                    std::string_view prefix,
                                                    std::span<const std::string_view> reserved) {
    const std::string comparable = comparable_prefix(prefix);
    for (const std::string_view key : reserved) {
        if (key.starts_with(comparable)) {
            return StorageError::backend(
                fmt::format("{} {} rifiutato: catturerebbe la chiave riservata {} (FIX-3)",
                            operation, quote_key(prefix), quote_key(key)));
        }
    }
    return std::nullopt;
}

}  // namespace velmora::storage
