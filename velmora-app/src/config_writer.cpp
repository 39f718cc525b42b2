/*
 * Writes the settings as JSON text and puts files in place by way of a temporary one, so a reader
 * sees the old content or the new, not half of either. save_config formats the Config, writes and
 * flushes a temporary file in the same folder, sets aside an old file that would not load, then
 * renames the new one over the path. keep_invalid_copy uses the same temporary and rename steps to
 * copy a file's bytes under the ".invalid" name.
 */
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>
#include <velmora/app/config_file.hpp>
#include <velmora/app/data_folder.hpp>
#include <velmora/storage/file_io.hpp>

namespace velmora::app {
namespace {

std::string json_text(std::string_view text) {
    // Text set by a command may hold broken UTF-8; it is written repaired rather than refused.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string float_text(float value) {
    // JSON has no infinity or NaN, so these are written as null, which the reader takes as no
    // value.
    if (!std::isfinite(value)) return "null";
    char buffer[32];
    // Without a precision, to_chars gives the shortest text that reads back as the same float:
    // 0.1f becomes "0.1". It adds no terminating zero, hence the end pointer below.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

std::string cloud_text(const std::optional<CloudLink>& cloud) {
    if (!cloud) return "null";
    // The spaces are fixed for an object one level deep, to line up with the two-space indent of
    // config_text.
    return "{\n    \"cp_url\": " + json_text(cloud->cp_url) +
           ",\n    \"email\": " + json_text(cloud->email) + "\n  }";
}

template <class T, class Format>
std::string optional_text(const std::optional<T>& value, Format format) {
    return value ? format(*value) : std::string("null");
}

std::string bool_text(bool value) {
    return value ? "true" : "false";
}

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Writes the whole text to a new file beside `path` and flushes it to disk; the name it got.
std::expected<std::filesystem::path, std::error_code> write_temporary(
    const std::filesystem::path& path, std::string_view text) {
    std::string name = path.string() + ".XXXXXX";
    // mkstemp replaces the six X characters in name itself, so name holds the real path
    // afterwards. It creates the file readable and writable by its owner only.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return std::unexpected(last_error());
    std::error_code error;
    // A write may take only part of the text: if 60 of 100 bytes go out, done becomes 60 and the
    // next turn sends the other 40. An interrupted call is simply tried again.
    for (std::size_t done = 0; done < text.size() && !error;) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno != EINTR) error = last_error();
        if (wrote > 0) done += static_cast<std::size_t>(wrote);
    }
    if (!error && ::fsync(fd) != 0) error = last_error();
    // A failed close counts as a failed write, but it does not hide an earlier error. The
    // temporary file is removed in both cases.
    if (::close(fd) != 0 && !error) error = last_error();
    if (error) {
        ::unlink(name.c_str());
        return std::unexpected(error);
    }
    return std::filesystem::path(name);
}

// A rename is recorded in the folder, so the folder needs its own flush for the new name to
// survive a power loss.
std::expected<void, std::error_code> flush_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    const bool flushed = ::fsync(fd) == 0;
    // Read before close, which may change errno. The value means something only when the flush
    // failed.
    const std::error_code error = last_error();
    ::close(fd);
    if (!flushed) return std::unexpected(error);
    return {};
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
    // A bare name such as "config.json" has an empty parent path, which cannot be opened as a
    // folder; "." stands for it.
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// Renames a flushed temporary file onto `path` and flushes the folder; on failure the
// temporary goes and `path` is left as it was.
std::expected<void, std::error_code> install(const std::filesystem::path& temporary,
                                             const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return std::unexpected(error);
    }
    return flush_folder(folder_of(path));
}

// Appends to the full name: "config.json" becomes "config.json.invalid". There is one such name
// per file, so a newer copy replaces an older one.
std::filesystem::path invalid_copy_path(const std::filesystem::path& path) {
    return path.string() + ".invalid";
}

// A file that would be rejected is set aside before it is replaced, so what it held is kept.
void keep_rejected_file(const std::filesystem::path& path) {
    const auto current = read_config_file(path);
    // A file that reads well or is absent needs no copy. An unreadable one is moved aside as well
    // as a rejected one.
    if (current || current.error() == ConfigProblem::Missing) return;
    std::error_code ignored;
    std::filesystem::rename(path, invalid_copy_path(path), ignored);
}

}  // namespace

std::string config_text(const Config& config) {
    const auto quote = [](const std::string& text) { return json_text(text); };
    const auto number = [](std::uint64_t value) { return std::to_string(value); };
    const std::pair<std::string_view, std::string> entries[] = {
        {"space_dir", json_text(config.space_dir)},
        {"cloud", cloud_text(config.cloud)},
        {"cp_url_override", optional_text(config.cp_url_override, quote)},
        {"snapshot_interval_secs", optional_text(config.snapshot_interval_secs, number)},
        {"install_id", json_text(config.install_id)},
        {"diag_consent", json_text(config.diag_consent)},
        {"beta_accettata", json_text(config.beta_accettata)},
        {"feedback_last_version", json_text(config.feedback_last_version)},
        {"feedback_optout", bool_text(config.feedback_optout)},
        {"feedback_survey_rate", optional_text(config.feedback_survey_rate, float_text)},
        {"close_action", json_text(config.close_action)},
        {"lock_on_suspend", bool_text(config.lock_on_suspend)},
        {"lingua", json_text(config.lingua)},
        {"versione_rimandata", json_text(config.versione_rimandata)},
        {"tema", json_text(config.tema)},
    };
    std::string text = "{";
    for (const auto& [key, value] : entries) {
        // A length of 1 means that only the opening brace is there, so the first entry gets no
        // comma before it.
        text += text.size() == 1 ? "\n  \"" : ",\n  \"";
        text += key;
        text += "\": ";
        text += value;
    }
    return text + "\n}";
}

std::expected<void, std::error_code> save_config(const std::filesystem::path& path,
                                                 const Config& config) {
    if (auto made = create_private_folders(folder_of(path)); !made) return made;
    auto temporary = write_temporary(path, config_text(config));
    if (!temporary) return std::unexpected(temporary.error());
    // Comes after the new text is fully on disk, so a failed write leaves the old file under its
    // own name.
    keep_rejected_file(path);
    return install(*temporary, path);
}

// Copies the file and leaves the original in place, whereas keep_rejected_file moves it away.
std::expected<void, std::error_code> keep_invalid_copy(const std::filesystem::path& path) {
    const auto bytes = storage::read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    const std::filesystem::path copy = invalid_copy_path(path);
    auto temporary =
        write_temporary(copy, {reinterpret_cast<const char*>(bytes->data()), bytes->size()});
    if (!temporary) return std::unexpected(temporary.error());
    return install(*temporary, copy);
}

}  // namespace velmora::app
