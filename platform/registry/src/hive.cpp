/*
 * Keeps registry keys in a map ordered by their folded path, with each key's values in a map
 * ordered by folded name. The folded text serves only for finding and sorting; the spelling given
 * back is stored beside it. Creating and setting report whether anything changed.
 */
#include "hive.hpp"

#include <algorithm>

namespace velmora::registry {
namespace {

constexpr char kSeparator = '\\';

// Touches only the bytes A to Z, so multi-byte UTF-8 characters pass through unchanged.
std::string folded(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

}  // namespace

bool Hive::valid_path(std::string_view path) {
    if (path.empty()) return false;
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find(kSeparator, start);
        // Catches a leading or doubled separator; a trailing one is caught below, where start has
        // reached the end of the path.
        if (end == start) return false;
        if (end == std::string_view::npos) return start < path.size();
        start = end + 1;
    }
}

bool Hive::create_key(std::string_view path) {
    bool added = false;
    std::string parent;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(kSeparator, start), path.size());
        // Each round looks up a longer prefix: "A\B" tries "a", then "a\b".
        auto [found, inserted] = keys_.try_emplace(folded(path.substr(0, end)));
        if (inserted) {
            const std::string name(path.substr(start, end - start));
            found->second.path = parent.empty() ? name : parent + kSeparator + name;
            added = true;
        }
        // Taken from the stored key, so a new key follows its parent's first spelling:
        // "software\X" under "Software" becomes "Software\X".
        parent = found->second.path;
        start = end + 1;
    }
    return added;
}

std::expected<bool, RegistryError> Hive::set_value(std::string_view key, std::string_view name,
                                                   std::string_view data) {
    const auto found = keys_.find(folded(key));
    if (found == keys_.end()) return std::unexpected(RegistryError::NotFound);
    auto [value, inserted] =
        found->second.values.try_emplace(folded(name), RegistryValue{std::string(name), {}});
    // A new value counts as a change even when its data is empty.
    if (!inserted && value->second.data == data) return false;
    value->second.data = data;
    return true;
}

std::expected<void, RegistryError> Hive::delete_tree(std::string_view path) {
    const std::string root = folded(path);
    const auto found = keys_.find(root);
    if (found == keys_.end()) return std::unexpected(RegistryError::NotFound);
    keys_.erase(found);
    // The keys below sort together, though not always right after the key itself ("a!" sorts
    // between "a" and "a\b").
    const std::string below = root + kSeparator;
    // Searching with the separator included spares siblings: deleting "a" takes "a\b" but not
    // "ab".
    auto end = keys_.lower_bound(below);
    const auto first = end;
    while (end != keys_.end() && end->first.starts_with(below)) ++end;
    keys_.erase(first, end);
    return {};
}

std::vector<RegistryKey> Hive::keys() const {
    std::vector<RegistryKey> out;
    out.reserve(keys_.size());
    for (const auto& [folded_path, key] : keys_) {
        RegistryKey& copy = out.emplace_back(RegistryKey{key.path, {}});
        for (const auto& [folded_name, value] : key.values) copy.values.push_back(value);
    }
    return out;
}

}  // namespace velmora::registry
