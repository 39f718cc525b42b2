#pragma once
// KeyStore: this user's registry hive, kept as one file (in the data folder). Keys are paths of
// names joined by "\" ("Software\Classes\.velmora"); each holds string values by name, "" being
// the key's default value. Key paths and value names compare without regard to ASCII letter
// case, as the registry does, and keep the spelling they were first created with.
//
// Every call reads the file, applies its change and, when something changed, writes the whole
// hive to a new file beside it that is renamed over the old one, so the file always holds either
// the old or the new hive. A missing file is an empty hive. A file that cannot be read as a hive
// fails every call with Damaged and is left as it is; a failed write leaves the old file.
//
// Threads: a KeyStore only names its file; calls from several threads or processes at once may
// lose one another's changes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::registry {

enum class RegistryError : std::uint8_t {
    NotFound,     // no such key
    InvalidPath,  // empty, or with an empty name between separators
    InvalidText,  // a name or value that is not valid UTF-8
    Damaged,      // the file holds no readable hive
    Io,           // the file could not be read or written
};

[[nodiscard]] std::string_view registry_error_text(RegistryError error);

struct RegistryValue {
    std::string name;
    std::string data;

    bool operator==(const RegistryValue&) const = default;
};

struct RegistryKey {
    std::string path;
    std::vector<RegistryValue> values;  // by name, compared without case

    bool operator==(const RegistryKey&) const = default;
};

class KeyStore {
  public:
    explicit KeyStore(std::filesystem::path file);

    // Creates the key and any missing keys above it; an existing key is left as it is.
    [[nodiscard]] std::expected<void, RegistryError> create_key(std::string_view path) const;
    // Sets (or replaces) one string value of an existing key.
    [[nodiscard]] std::expected<void, RegistryError> set_value(std::string_view key,
                                                               std::string_view name,
                                                               std::string_view data) const;
    // Removes the key with every key below it.
    [[nodiscard]] std::expected<void, RegistryError> delete_tree(std::string_view path) const;

    // Every key with its values, ordered by path compared without case.
    [[nodiscard]] std::expected<std::vector<RegistryKey>, RegistryError> keys() const;

  private:
    std::filesystem::path file_;
};

}  // namespace velmora::registry
