/*
 * Turns a hive into a JSON file and back. Reading checks the whole shape and gives up with Damaged
 * at the first entry that does not fit, so no partly loaded hive gets out. Writing builds the full
 * text first, then puts it in a temporary file that replaces the old one by a rename.
 */
#include "hive_file.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>

namespace velmora::registry {
namespace {

constexpr int kFormat = 1;

using Json = nlohmann::json;

// Null when the member is missing or not a string; otherwise it points into the object, which must
// outlive it.
const std::string* text_of(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

// False when the entry is not a key with its values.
bool add_key(Hive& hive, const Json& entry) {
    if (!entry.is_object()) return false;
    const std::string* path = text_of(entry, "percorso");
    const auto values = entry.find("valori");
    if (path == nullptr || !Hive::valid_path(*path) || values == entry.end() || !values->is_array())
        return false;
    // Also adds missing parents, so a file that lists only a deep key still loads. A path listed
    // twice merges its values, the later data winning.
    hive.create_key(*path);
    for (const Json& value : *values) {
        if (!value.is_object()) return false;
        const std::string* name = text_of(value, "nome");
        const std::string* data = text_of(value, "dati");
        // The negation tests for an error, not for the bool inside: a repeated value with equal
        // data yields false and is still accepted.
        if (name == nullptr || data == nullptr || !hive.set_value(*path, *name, *data))
            return false;
    }
    return true;
}

std::expected<Hive, RegistryError> parse_hive(const std::string& text) {
    // With exceptions off, unreadable text, an empty file included, gives a discarded value, which
    // is not an object and so ends as Damaged.
    const Json document = Json::parse(text, nullptr, false);
    if (!document.is_object()) return std::unexpected(RegistryError::Damaged);
    const auto format = document.find("formato");
    const auto keys = document.find("chiavi");
    if (format == document.end() || *format != kFormat || keys == document.end() ||
        !keys->is_array())
        return std::unexpected(RegistryError::Damaged);
    Hive hive;
    for (const Json& entry : *keys)
        if (!add_key(hive, entry)) return std::unexpected(RegistryError::Damaged);
    return hive;
}

std::expected<std::string, RegistryError> hive_text(const Hive& hive) {
    Json keys = Json::array();
    for (const RegistryKey& key : hive.keys()) {
        Json values = Json::array();
        for (const RegistryValue& value : key.values)
            values.push_back({{"nome", value.name}, {"dati", value.data}});
        keys.push_back({{"percorso", key.path}, {"valori", std::move(values)}});
    }
    const Json document = {{"formato", kFormat}, {"chiavi", std::move(keys)}};
    try {
        // The strict handler throws on invalid UTF-8, so bad text is reported before any file is
        // touched.
        return document.dump(1, '\t', false, Json::error_handler_t::strict);
    } catch (const Json::type_error&) {
        return std::unexpected(RegistryError::InvalidText);
    }
}

bool write_all(int fd, std::string_view text) {
    for (std::size_t done = 0; done < text.size();) {
        // write may take only part: if 4 of 10 bytes go out, the next round sends the other 6 from
        // offset 4. An interrupted call is repeated.
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno != EINTR) return false;
        if (wrote > 0) done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

std::expected<Hive, RegistryError> read_hive(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::error_code error;
        // Only a file known to be absent counts as an empty hive. If the check itself fails, say
        // for lack of permission, the result is Io, so a caller does not take an existing hive for
        // an empty one.
        if (!std::filesystem::exists(file, error) && !error) return Hive{};
        return std::unexpected(RegistryError::Io);
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::unexpected(RegistryError::Io);
    return parse_hive(text);
}

// Flushed before the rename: a damaged file fails every later call, so a cut must leave the old
// file or the new one whole, never an empty one.
std::expected<void, RegistryError> write_hive(const std::filesystem::path& file, const Hive& hive) {
    const auto text = hive_text(hive);
    if (!text) return std::unexpected(text.error());
    // Made beside the target, as rename replaces a file in one step only within the same file
    // system.
    std::string temporary = file.string() + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return std::unexpected(RegistryError::Io);
    const bool written = write_all(fd, *text) && ::fsync(fd) == 0;
    // close comes first in the condition so that the descriptor is released even after a failed
    // write. Any failure removes the temporary file and leaves the old hive in place.
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return std::unexpected(RegistryError::Io);
    }
    return {};
}

}  // namespace velmora::registry
