/*
 * Keeps the cloud key on disk for each account, in a cache file sealed with the local key. All
 * three operations get their file from cloud_key_path, so load, save and forget act on the same
 * one for a given account.
 */
#include <string.h>

#include <velmora/app/cloud_cache_dir.hpp>
#include <velmora/app/cloud_key_record.hpp>
#include <velmora/app/shell_lines.hpp>

#include "sealed_cache_file.hpp"

namespace velmora::app {
namespace {

std::filesystem::path cloud_key_path(std::string_view account) {
    return cloud_cache_dir(account) / "chiave-cloud";
}

}  // namespace

std::optional<crypto::LockedKey> load_cloud_key(std::string_view account,
                                                crypto::KeyView local_key) {
    auto opened = open_sealed_cache_file(cloud_key_path(account), local_key);
    if (!opened) return std::nullopt;
    std::optional<crypto::LockedKey> key;
    // Any length other than 32 gives no key. The key is taken out before the wipe below, which
    // clears the opened bytes either way.
    if (opened->size() == 32) key.emplace(crypto::KeyView(opened->data(), 32));
    explicit_bzero(opened->data(), opened->size());
    return key;
}

void save_cloud_key(std::string_view account, crypto::KeyView local_key,
                    crypto::KeyView cloud_key) {
    if (const std::error_code failed =
            store_sealed_cache_file(cloud_key_path(account), local_key, cloud_key)) {
        // A failed save is logged and not returned, so the caller carries on without being told.
        log_timing("chiave-cloud: salvataggio fallito (" + failed.message() + ")");
    }
}

void forget_cloud_key(std::string_view account) {
    forget_sealed_cache_file(cloud_key_path(account));
}

}  // namespace velmora::app
