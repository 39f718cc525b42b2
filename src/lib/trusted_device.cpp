/*
 * Keeps an account's secret in a file in its cloud cache folder, sealed with the user key. Saving,
 * loading and forgetting derive the same path from the account, so they must be given the same
 * text for it. Errors aren't passed on: loading gives none, and a failed replacement leaves only a
 * log line.
 */
#include <span>
#include <string>
#include <velmora/app/cloud_cache_dir.hpp>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/trusted_device.hpp>
#include <velmora/crypto/device_record.hpp>
#include <velmora/state/utf8_text.hpp>
#include <velmora/storage/file_io.hpp>

namespace velmora::app {
namespace {

constexpr std::string_view kFileName = "dispositivo-fidato";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::filesystem::path trusted_device_path(std::string_view account) {
    return cloud_cache_dir(account) / kFileName;
}

std::optional<std::string> load_trusted_device(std::string_view account, crypto::KeyView user_key) {
    const auto stored = storage::read_file(trusted_device_path(account));
    if (!stored) return std::nullopt;
    const auto opened = crypto::open_device_sealed(user_key, *stored);
    if (!opened) return std::nullopt;
    std::string secret(opened->begin(), opened->end());
    // Opened bytes that aren't UTF-8 count as no secret, just like a missing file or a failed
    // opening.
    if (!state::is_valid_utf8(secret)) return std::nullopt;
    return secret;
}

void save_trusted_device(std::string_view account, crypto::KeyView user_key,
                         std::string_view secret) {
    const std::filesystem::path path = trusted_device_path(account);
    (void)create_private_folders(path.parent_path());
    const std::vector<std::uint8_t> sealed =
        crypto::seal_with_device_secret(user_key, bytes_of(secret));
    // A sibling of the target, so both are on one file system, as a replacement by rename needs.
    const std::filesystem::path temporary = path.parent_path() / ".dispositivo-fidato.tmp";
    if (const std::error_code failed = storage::replace_file(path, temporary, sealed)) {
        log_timing("mfa.segreto_dispositivo: salvataggio fallito (" + failed.message() + ")");
    }
}

void forget_trusted_device(std::string_view account) {
    (void)storage::unlink_file(trusted_device_path(account));
}

}  // namespace velmora::app
