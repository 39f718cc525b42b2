/*
 * Implements an object store over the account service's chunk routes. The constructor takes
 * address, token and HTTP client from a CpClient; the calls that reach the service combine them
 * into a ServiceTarget and pass it on with kChunkPaths to the functions of store_requests.hpp.
 */
#include <velmora/cp-client/server_store.hpp>

#include "store_requests.hpp"

namespace velmora::cp_client {

using storage::Result;

ServerStore::ServerStore(const CpClient& client)
    : base_url_(client.base_url()), token_(client.token()), http_(client.http()) {}

namespace {

// The target borrows the token and the HTTP client by raw pointer, so the store must outlive the
// tasks it returns. An empty token pointer gives a request without an Authorization header.
ServiceTarget target_of(const std::string& base_url,
                        const std::shared_ptr<const crypto::LockedText>& token,
                        const storage::HttpClient& http) {
    return {base_url, token.get(), &http};
}

}  // namespace

Task<Result<void>> ServerStore::put(std::string_view key, std::span<const std::uint8_t> bytes) {
    co_return co_await store_object(target_of(base_url_, token_, http_), kChunkPaths.object, key,
                                    bytes, false);
}

Task<Result<std::vector<std::uint8_t>>> ServerStore::get(std::string_view key) {
    co_return co_await fetch_object(target_of(base_url_, token_, http_), kChunkPaths.object, key,
                                    std::nullopt);
}

Task<Result<void>> ServerStore::remove(std::string_view key) {
    co_return co_await delete_object(target_of(base_url_, token_, http_), kChunkPaths.object, key);
}

Task<Result<storage::QuotaInfo>> ServerStore::quota() {
    // Answers a default QuotaInfo without sending a request.
    co_return storage::QuotaInfo{};
}

Task<Result<std::vector<std::string>>> ServerStore::list(std::string_view prefix) {
    co_return co_await list_keys(target_of(base_url_, token_, http_), kChunkPaths.listing, prefix);
}

Task<Result<void>> ServerStore::remove_prefix(std::string_view prefix) {
    co_return co_await remove_listed(target_of(base_url_, token_, http_), kChunkPaths, prefix);
}

std::shared_ptr<ServerStore> server_store_new(const CpClient& client) {
    return std::make_shared<ServerStore>(client);
}

}  // namespace velmora::cp_client
