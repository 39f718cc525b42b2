#pragma once
// The requests of the account service's chunk and blob store, shared by ServerStore (paths
// "/v1/chunk" and "/v1/chunks") and CpClient ("/v1/blob" and "/v1/blobs"). Each is one request
// through send_service_request with the session's status rule; the target is borrowed until
// the await completes.
//
// fetch_object: the body, NotFound on a 404. store_object: PUT of the bytes, no Content-Type;
// more than kMaxObjectBytes is refused unsent, since it could never be read back.
// delete_object: a 404 counts as removed. list_keys: the keys as listed. remove_listed: the
// listing, then one delete after the other of each listed key that begins with the prefix.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/cp-client/service_request.hpp>

namespace velmora::cp_client {

struct StorePaths {
    std::string_view object;
    std::string_view listing;
};

inline constexpr StorePaths kChunkPaths{"/v1/chunk", "/v1/chunks"};
inline constexpr StorePaths kBlobPaths{"/v1/blob", "/v1/blobs"};

[[nodiscard]] Task<storage::Result<std::vector<std::uint8_t>>> fetch_object(
    ServiceTarget target, std::string_view path, std::string_view key,
    std::optional<std::uint64_t> stamp);

[[nodiscard]] Task<storage::Result<void>> store_object(ServiceTarget target, std::string_view path,
                                                       std::string_view key,
                                                       std::span<const std::uint8_t> bytes,
                                                       bool checkpoint);

[[nodiscard]] Task<storage::Result<void>> delete_object(ServiceTarget target,
                                                        std::string_view path,
                                                        std::string_view key);

[[nodiscard]] Task<storage::Result<std::vector<std::string>>> list_keys(ServiceTarget target,
                                                                        std::string_view path,
                                                                        std::string_view prefix);

[[nodiscard]] Task<storage::Result<void>> remove_listed(ServiceTarget target, StorePaths paths,
                                                        std::string_view prefix);

[[nodiscard]] Task<storage::Result<std::vector<std::uint64_t>>> fetch_history(
    ServiceTarget target, std::string_view key);

}  // namespace velmora::cp_client
