#pragma once
// The cloud key record: when the account's key differs from this computer's local key and this
// computer keeps its own, the account's key is kept as "chiave-cloud" in the account's cache
// folder (cloud_cache_dir), sealed under the local key as the trusted-device record is, so that
// the cloud space can still be opened from the cache offline. Any failure to read counts as
// absent; a failed write goes to the log as "chiave-cloud: salvataggio fallito (…)"; a failed
// deletion is ignored. They touch only the file and may run on any thread.

#include <optional>
#include <string_view>
#include <velmora/crypto/key_types.hpp>
#include <velmora/crypto/locked_key.hpp>

namespace velmora::app {

[[nodiscard]] std::optional<crypto::LockedKey> load_cloud_key(std::string_view account,
                                                              crypto::KeyView local_key);

// Replaces the record whole.
void save_cloud_key(std::string_view account, crypto::KeyView local_key, crypto::KeyView cloud_key);

void forget_cloud_key(std::string_view account);

}  // namespace velmora::app
