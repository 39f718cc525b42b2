#pragma once
// register_service_password: the account's OPAQUE password registration on the account service
// replaced by one for `password`, over the signed-in client: "/v1/password/start" with the
// registration request, then "/v1/password/finish" with the upload, both with the session
// token and the service's status rule (a 401 marks the session expired). A start answer that
// is not the record, or whose response the protocol refuses (not 64 bytes), fails before the
// finish is sent. Failures are the StorageError the page sees in "err.cloud.pw_cambio"; once the
// finish was sent a failure may be a lost answer to a change the service made.
//
// The client, e-mail and password are borrowed until the await completes.

#include <cstdint>
#include <span>
#include <string_view>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/cp-client/opaque_protocol.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

struct ServicePasswordAnswer {
    storage::Result<void> result;
    bool finish_sent = false;
};

[[nodiscard]] Task<ServicePasswordAnswer> register_service_password(
    const cp_client::CpClient& client, std::string_view email,
    std::span<const std::uint8_t> password, const cp_client::OpaqueConfig& config);

}  // namespace velmora::commands
