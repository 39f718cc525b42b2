#pragma once
// Hive: the keys of a KeyStore in memory. Lookups fold ASCII letters to lower case; a key keeps
// the spelling of its first creation, a value the spelling of its first setting.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/registry/key_store.hpp>

namespace velmora::registry {

class Hive {
  public:
    // False when the path is empty or has an empty name.
    [[nodiscard]] static bool valid_path(std::string_view path);

    // True when a key was added. The path must be valid.
    bool create_key(std::string_view path);
    // True when the value was added or its data changed.
    [[nodiscard]] std::expected<bool, RegistryError> set_value(std::string_view key,
                                                               std::string_view name,
                                                               std::string_view data);
    [[nodiscard]] std::expected<void, RegistryError> delete_tree(std::string_view path);
    [[nodiscard]] std::vector<RegistryKey> keys() const;

  private:
    struct StoredKey {
        std::string path;
        std::map<std::string, RegistryValue> values;  // by folded name
    };

    std::map<std::string, StoredKey> keys_;  // by folded path
};

}  // namespace velmora::registry
