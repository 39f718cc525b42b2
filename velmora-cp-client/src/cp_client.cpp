/*
 * Offers the account service's blob store as coroutine methods. Each one packs the client's base
 * URL, token and HTTP client into a ServiceTarget and hands it, with the blob path where needed,
 * to a shared request helper. Keys and bytes are passed as views, so the caller keeps them and the
 * client alive until the task has finished.
 */
#include <velmora/cp-client/control_plane_http_client.hpp>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/storage/reserved_keys.hpp>

#include "store_requests.hpp"

namespace velmora::cp_client {

using storage::Result;
using storage::StorageError;

// The token moves into one shared constant object, so sharing it copies a pointer and not the
// secret.
CpClient::CpClient(std::string base_url, crypto::LockedText token, storage::HttpClient http)
    : base_url_(std::move(base_url)),
      token_(std::make_shared<const crypto::LockedText>(std::move(token))),
      http_(std::move(http)) {}

namespace {

// The target borrows the token and the HTTP client by raw pointer and is valid only as long as the
// client.
ServiceTarget target_of(const CpClient& client) {
    return {client.base_url(), client.token().get(), &client.http()};
}

}  // namespace

Task<Result<std::vector<std::uint8_t>>> CpClient::get(std::string_view key) {
    // No stamp is given here; get_at takes the same route with one.
    co_return co_await fetch_object(target_of(*this), kBlobPaths.object, key, std::nullopt);
}

Task<Result<void>> CpClient::put(std::string_view key, std::span<const std::uint8_t> bytes) {
    // The final flag is all that separates this write from put_checkpoint.
    co_return co_await store_object(target_of(*this), kBlobPaths.object, key, bytes, false);
}

Task<Result<void>> CpClient::put_checkpoint(std::string_view key,
                                            std::span<const std::uint8_t> bytes) {
    co_return co_await store_object(target_of(*this), kBlobPaths.object, key, bytes, true);
}

Task<Result<void>> CpClient::remove(std::string_view key) {
    co_return co_await delete_object(target_of(*this), kBlobPaths.object, key);
}

Task<Result<void>> CpClient::remove_prefix(std::string_view prefix) {
    // The reserved-key check comes before the first request, so a refused prefix deletes nothing.
    if (std::optional<StorageError> refusal = storage::reserved_prefix_refusal(
            "remove_prefix", prefix, storage::kAccountServiceReservedKeys)) {
        co_return std::unexpected(std::move(*refusal));
    }
    co_return co_await remove_listed(target_of(*this), kBlobPaths, prefix);
}

Task<Result<std::vector<std::uint64_t>>> CpClient::history(std::string_view key) {
    co_return co_await fetch_history(target_of(*this), key);
}

Task<Result<std::vector<std::uint8_t>>> CpClient::get_at(std::string_view key,
                                                         std::uint64_t stamp) {
    co_return co_await fetch_object(target_of(*this), kBlobPaths.object, key, stamp);
}

std::shared_ptr<CpClient> cp_client_new(std::string_view base_url, crypto::LockedText token) {
    return cp_client_new(base_url, std::move(token), control_plane_http_client());
}

std::shared_ptr<CpClient> cp_client_new(std::string_view base_url, crypto::LockedText token,
                                        storage::HttpClient http) {
    return std::make_shared<CpClient>(std::string(base_url), std::move(token), std::move(http));
}

}  // namespace velmora::cp_client
