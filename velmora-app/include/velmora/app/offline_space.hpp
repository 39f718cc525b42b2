#pragma once
// open_offline_space: the cloud session a sign-in falls back on when the account service cannot
// be reached, built from the account's local cache (cloud_cache_dir.hpp). Its space reads
// records from the cache through a MirrorStore whose primary is the OfflineStore, so every
// request that needs the service fails as offline; it writes 4 data + 2 parity fragments,
// keeps chunks in the cache's "chunks" (5 GiB) and pending uploads in its "pending", and opens
// storages with a BackendOpener that has the local back end and no account-service client.
// Its master key is the cloud key record (cloud_key_record.hpp) when one opens under the user
// key, else the user key itself.
//
// Fails with "Offline e nessuna cache locale per questo account: connettiti almeno una volta
// online." when the cache holds no "catalog" (nothing to show), or with the cache store's own
// text. Creates nothing in that case.

#include <expected>
#include <memory>
#include <string>
#include <velmora/app/session.hpp>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::app {

[[nodiscard]] std::expected<CloudSession, std::string> open_offline_space(
    std::shared_ptr<const crypto::LockedKey> user_key, const std::string& account,
    std::shared_ptr<storage::StorageBackend> local_backend);

}  // namespace velmora::app
