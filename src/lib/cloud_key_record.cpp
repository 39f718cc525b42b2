/*
 * Keeps one cloud key per account in a file of that account's cache folder, sealed with the
 * device's local key. Loading reverses what saving did, and a key that cannot be had is simply
 * reported as absent, whatever the cause.
 */
#include <string.h>

#include <velmora/app/cloud_cache_dir.hpp>
#include <velmora/app/cloud_key_record.hpp>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/crypto/device_record.hpp>
#include <velmora/storage/file_io.hpp>

namespace velmora::app {
namespace {

std::filesystem::path cloud_key_path(std::string_view account) {
    return cloud_cache_dir(account) / "chiave-cloud";
}

}  // namespace

std::optional<crypto::LockedKey> load_cloud_key(std::string_view account,
                                                crypto::KeyView local_key) {
    const auto stored = storage::read_file(cloud_key_path(account));
    if (!stored) return std::nullopt;
    auto opened = crypto::open_device_sealed(local_key, *stored);
    if (!opened) return std::nullopt;
    std::optional<crypto::LockedKey> key;
    // Any other length leaves the key empty but still goes on to the wipe below.
    if (opened->size() == 32) key.emplace(crypto::KeyView(opened->data(), 32));
    // Clears the opened plaintext before its memory is released; a plain memset there could be
    // optimised away.
    explicit_bzero(opened->data(), opened->size());
    return key;
}

void save_cloud_key(std::string_view account, crypto::KeyView local_key,
                    crypto::KeyView cloud_key) {
    const std::filesystem::path path = cloud_key_path(account);
    (void)create_private_folders(path.parent_path());
    const std::vector<std::uint8_t> sealed = crypto::seal_with_device_secret(local_key, cloud_key);
    // A failure is only logged and the function returns nothing, so a caller cannot tell that the
    // key was not stored.
    if (const std::error_code failed =
            storage::replace_file(path, path.parent_path() / ".chiave-cloud.tmp", sealed)) {
        log_timing("chiave-cloud: salvataggio fallito (" + failed.message() + ")");
    }
}

void forget_cloud_key(std::string_view account) {
    (void)storage::unlink_file(cloud_key_path(account));
}

}  // namespace velmora::app
