#pragma once
// The guard of the records a record store must never lose to a removal: the local account
// record "account" with its copy "account.bak" and, on the account service, the cloud identity
// "identity" as well. Both checks compare the key as a folder store maps it
// (normalize_object_key), so "./account" or "account/" is "account"; the texts quote the key
// or prefix as given.
//
// reserved_key_refusal: "delete rifiutato: chiave riservata {key} (protezione identità, FIX-3)"
// when the key is one of the reserved ones.
// reserved_prefix_refusal: "{operation} {prefix} rifiutato: catturerebbe la chiave riservata
// {reserved} (FIX-3)" when the prefix, normalised (so without its trailing "/"), is a
// beginning of a reserved key; the empty prefix is one of every key.
// Both give the Backend error to return, or nothing when the removal may go ahead.

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <velmora/storage/storage_error.hpp>

namespace velmora::storage {

inline constexpr std::array<std::string_view, 2> kAccountRecordKeys = {"account", "account.bak"};
inline constexpr std::array<std::string_view, 3> kAccountServiceReservedKeys = {
    "account", "account.bak", "identity"};

[[nodiscard]] std::optional<StorageError> reserved_key_refusal(
    std::string_view key, std::span<const std::string_view> reserved);

[[nodiscard]] std::optional<StorageError> reserved_prefix_refusal(
    std::string_view operation, std::string_view prefix,
    std::span<const std::string_view> reserved);

}  // namespace velmora::storage
