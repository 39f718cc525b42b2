#pragma once
// The global automatic-snapshot interval: the key "snapshot_interval_secs" of "config.json",
// which a cloud disk without an interval of its own takes at its next mount (else the built-in
// app::kDefaultSnapshotIntervalSecs). Any number of seconds is kept as given, 0 included.
//
// snapshot_settings ("snapshot_settings"): the stored value, none when the file is missing,
// does not read or has no value, with the built-in one. Never fails.
//
// set_global_snapshot_interval ("set_global_snapshot_interval", "secs": a number, null or
// absent, the last two clearing it): changes that one key through app::update_config, so a
// concurrent change of another setting is kept, a missing file is made from the defaults, a
// file that does not read is kept as "config.json.invalid" first, and a failed write leaves
// the old file whole. Failure: the operating system's text of the failed write.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/records/account_records.hpp>

namespace velmora::commands {

[[nodiscard]] SnapshotSettings snapshot_settings(const std::filesystem::path& config_path);

[[nodiscard]] std::expected<void, std::string> set_global_snapshot_interval(
    const std::filesystem::path& config_path, std::optional<std::uint64_t> secs);

[[nodiscard]] CommandRow snapshot_settings_row();
[[nodiscard]] CommandRow set_global_snapshot_interval_row();

}  // namespace velmora::commands
