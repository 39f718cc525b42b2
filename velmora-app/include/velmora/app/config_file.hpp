#pragma once
// Reading and writing "config.json".
//
// Reading is forgiving: load_config gives the default record when the file is missing, cannot be
// read, or is rejected, and never repairs or rewrites it. A file is rejected unless it is one
// JSON object and nothing but white space after it (a byte-order mark, a repeated key at any
// level, a missing "space_dir", a value of the wrong type, or a number its key's type cannot
// hold all reject it); unknown keys are skipped, absent ones take their defaults.
//
// Writing replaces the file whole and safely: the text goes to a temporary file in the same
// folder, which is flushed to disk and renamed over the old one, and the folder is flushed, so
// a failed save leaves the old file as it was. A file that was rejected is first kept beside it
// as "config.json.invalid". The text is the record pretty-printed with two-space indents, all 15
// keys in order, absent values as null, the float in its shortest form, no final newline.
// keep_invalid_copy copies a file whole to "config.json.invalid" the same safe way (start-up
// keeps a file that does not read before anything can replace it); it answers the failure.
//
// Any thread may call these; changes of settings go through update_config (config_update.hpp).

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <velmora/app/config.hpp>

namespace velmora::app {

enum class ConfigProblem { Missing, Unreadable, Rejected };

[[nodiscard]] std::expected<Config, ConfigProblem> read_config_file(
    const std::filesystem::path& path);

[[nodiscard]] Config load_config(const std::filesystem::path& path);

[[nodiscard]] std::string config_text(const Config& config);

[[nodiscard]] std::expected<void, std::error_code> save_config(const std::filesystem::path& path,
                                                               const Config& config);

[[nodiscard]] std::expected<void, std::error_code> keep_invalid_copy(
    const std::filesystem::path& path);

}  // namespace velmora::app
