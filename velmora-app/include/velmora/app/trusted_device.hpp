#pragma once
// The trusted-device record: the device secret the account service hands out after a second
// factor, kept as "dispositivo-fidato" in the account's cache folder (cloud_cache_dir), sealed
// under a key derived from the signed-in user's key. None of the three fails toward its caller:
// a record that cannot be read or opened counts as absent, a failed write goes to the log as
// "mfa.segreto_dispositivo: salvataggio fallito (…)", a failed deletion is ignored. They touch
// only the file and may run on any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <velmora/crypto/key_types.hpp>

namespace velmora::app {

[[nodiscard]] std::filesystem::path trusted_device_path(std::string_view account);

// The secret as it was saved, or none when the file is missing, damaged, sealed under another
// key or not UTF-8 text. The opened record is wiped; the caller wipes the copy it gets.
[[nodiscard]] std::optional<std::string> load_trusted_device(std::string_view account,
                                                             crypto::KeyView user_key);

// Replaces the record whole: readers see the old secret or the new one, never a part.
void save_trusted_device(std::string_view account, crypto::KeyView user_key,
                         std::string_view secret);

void forget_trusted_device(std::string_view account);

}  // namespace velmora::app
