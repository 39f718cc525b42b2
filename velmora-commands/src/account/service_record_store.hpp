#pragma once
// The session's account-service client as a record store of its own, for the account record's
// copy on the service: a client with the same address, token and HTTP client. The session
// holds its client read-only; the copy may write.

#include <memory>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/blob_store.hpp>

namespace velmora::commands {

inline std::shared_ptr<storage::BlobStore> service_record_store(const cp_client::CpClient& client) {
    return cp_client::cp_client_new(client.base_url(), crypto::LockedText(client.token()->view()),
                                    client.http());
}

}  // namespace velmora::commands
