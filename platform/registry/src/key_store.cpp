/*
 * Registry operations on one hive file, with no hive kept in memory between calls: each operation
 * that gets past its path check reads the whole file and works on that copy. The edits refuse a
 * bad path before the file is touched, then share one read, change and write-back helper. Listing
 * the keys reads the file and writes nothing.
 */
#include <velmora/registry/key_store.hpp>

#include "hive_file.hpp"

namespace velmora::registry {
namespace {

// Reads the hive, lets `change` edit it and writes it back when the edit says it changed.
template <class Change>
std::expected<void, RegistryError> edit(const std::filesystem::path& file, Change change) {
    auto hive = read_hive(file);
    if (!hive) return std::unexpected(hive.error());
    // The answer is true when the hive changed and false when it already was as asked. After an
    // error the edited copy is dropped and the file stays as it was.
    const std::expected<bool, RegistryError> changed = change(*hive);
    if (!changed) return std::unexpected(changed.error());
    // An edit that changed nothing succeeds without a write, so the file is neither replaced nor
    // created.
    if (!*changed) return {};
    return write_hive(file, *hive);
}

}  // namespace

std::string_view registry_error_text(RegistryError error) {
    switch (error) {
        case RegistryError::NotFound:
            return "chiave del registro non trovata";
        case RegistryError::InvalidPath:
            return "percorso di chiave del registro non valido";
        case RegistryError::InvalidText:
            return "testo non valido per il registro (non UTF-8)";
        case RegistryError::Damaged:
            return "file del registro danneggiato";
        case RegistryError::Io:
            return "lettura o scrittura del file del registro fallita";
    }
    // Reached only by a value that is none of the cases; without a default label the compiler can
    // warn about a case left out.
    return "errore del registro";
}

KeyStore::KeyStore(std::filesystem::path file) : file_(std::move(file)) {}

std::expected<void, RegistryError> KeyStore::create_key(std::string_view path) const {
    if (!Hive::valid_path(path)) return std::unexpected(RegistryError::InvalidPath);
    return edit(file_, [&](Hive& hive) -> std::expected<bool, RegistryError> {
        return hive.create_key(path);
    });
}

std::expected<void, RegistryError> KeyStore::set_value(std::string_view key, std::string_view name,
                                                       std::string_view data) const {
    if (!Hive::valid_path(key)) return std::unexpected(RegistryError::InvalidPath);
    // Only the key's path is checked beforehand; errors about the name, the data or a missing key
    // come out of the edit.
    return edit(file_, [&](Hive& hive) { return hive.set_value(key, name, data); });
}

std::expected<void, RegistryError> KeyStore::delete_tree(std::string_view path) const {
    if (!Hive::valid_path(path)) return std::unexpected(RegistryError::InvalidPath);
    return edit(file_, [&](Hive& hive) -> std::expected<bool, RegistryError> {
        auto deleted = hive.delete_tree(path);
        if (!deleted) return std::unexpected(deleted.error());
        // A deletion that succeeds counts as a change, so the file is written.
        return true;
    });
}

std::expected<std::vector<RegistryKey>, RegistryError> KeyStore::keys() const {
    auto hive = read_hive(file_);
    if (!hive) return std::unexpected(hive.error());
    return hive->keys();
}

}  // namespace velmora::registry
