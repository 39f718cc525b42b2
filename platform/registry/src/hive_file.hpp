#pragma once
// The hive's file: a JSON object {"formato": 1, "chiavi": [{"percorso": path, "valori":
// [{"nome": name, "dati": text}, ...]}, ...]}, keys and values in the hive's order.
//
// read_hive: a missing file is an empty hive; a file that is not such an object (another
// format, a bad path, a name that is not text) is Damaged. A key listed twice takes the values of
// both entries; a key's missing parents are made. write_hive writes a new file
// beside the old one, readable by this user only, and renames it over the old one.

#include <expected>
#include <filesystem>
#include <velmora/registry/key_store.hpp>

#include "hive.hpp"

namespace velmora::registry {

[[nodiscard]] std::expected<Hive, RegistryError> read_hive(const std::filesystem::path& file);
[[nodiscard]] std::expected<void, RegistryError> write_hive(const std::filesystem::path& file,
                                                            const Hive& hive);

}  // namespace velmora::registry
