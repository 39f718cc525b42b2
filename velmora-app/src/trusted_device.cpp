/*
 * Keeps one secret per account in a sealed file inside that account's cache folder, under the
 * user's key. Loading, saving and forgetting all go through trusted_device_path, so they agree on
 * the file.
 */
#include <string.h>

#include <string>
#include <velmora/app/cloud_cache_dir.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/trusted_device.hpp>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/state/utf8_text.hpp>
#include <velmora/types/text_bytes.hpp>

#include "sealed_cache_file.hpp"

namespace velmora::app {
namespace {

constexpr std::string_view kFileName = "dispositivo-fidato";

}  // namespace

std::filesystem::path trusted_device_path(std::string_view account) {
    return cloud_cache_dir(account) / kFileName;
}

std::optional<std::string> load_trusted_device(std::string_view account, crypto::KeyView user_key) {
    auto opened = open_sealed_cache_file(trusted_device_path(account), user_key);
    if (!opened) return std::nullopt;
    std::string secret(opened->begin(), opened->end());
    // A plain memset on a buffer about to be freed may be optimised away; explicit_bzero is not.
    explicit_bzero(opened->data(), opened->size());
    // Bytes that opened but are not UTF-8 are treated like no secret at all, and the copy is wiped
    // before it is dropped.
    if (!state::is_valid_utf8(secret)) {
        crypto::wipe_copy(secret);
        return std::nullopt;
    }
    return secret;
}

void save_trusted_device(std::string_view account, crypto::KeyView user_key,
                         std::string_view secret) {
    // A failed save is only logged. The caller is not told, and a later load may find nothing.
    if (const std::error_code failed =
            store_sealed_cache_file(trusted_device_path(account), user_key, text_bytes(secret))) {
        log_timing("mfa.segreto_dispositivo: salvataggio fallito (" + failed.message() + ")");
    }
}

void forget_trusted_device(std::string_view account) {
    forget_sealed_cache_file(trusted_device_path(account));
}

}  // namespace velmora::app
