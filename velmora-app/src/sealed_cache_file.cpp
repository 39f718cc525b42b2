/*
 * Joins the device sealing calls to the storage file calls; plaintext is sealed in memory first,
 * so the file layer receives sealed bytes only.
 */
#include "sealed_cache_file.hpp"

#include <velmora/app/data_folder.hpp>
#include <velmora/crypto/device_record.hpp>
#include <velmora/storage/file_io.hpp>

namespace velmora::app {

std::optional<std::vector<std::uint8_t>> open_sealed_cache_file(const std::filesystem::path& file,
                                                                crypto::KeyView key) {
    const auto stored = storage::read_file(file);
    if (!stored) return std::nullopt;
    auto opened = crypto::open_device_sealed(key, *stored);
    if (!opened) return std::nullopt;
    return std::move(*opened);
}

std::error_code store_sealed_cache_file(const std::filesystem::path& file, crypto::KeyView key,
                                        crypto::ByteView plaintext) {
    (void)create_private_folders(file.parent_path());
    // The result of creating the folder is dropped because a folder still missing shows up as the
    // write's error.
    const std::vector<std::uint8_t> sealed = crypto::seal_with_device_secret(key, plaintext);
    return storage::write_file_durably(file, sealed);
}

void forget_sealed_cache_file(const std::filesystem::path& file) {
    // Only a removal that gave no error changed the folder, so only then is it flushed.
    if (!storage::unlink_file(file)) (void)storage::sync_folder(file.parent_path());
}

}  // namespace velmora::app
