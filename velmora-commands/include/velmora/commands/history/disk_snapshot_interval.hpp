#pragma once
// A disk's own automatic-snapshot interval, the field snapshot_interval_secs of its catalog
// entry, which its next mount takes before the global one (mount_snapshot_policy.hpp). Both
// commands act on the first live entry of the name, the one a mount reads: an entry in the disk
// trash or being purged is never read or changed. Any number of seconds is kept as given.
//
// disk_snapshot_interval ("disk_snapshot_interval", name, space): the entry's interval, none
// when it has none or no live entry has the name.
//
// set_disk_snapshot_interval ("set_disk_snapshot_interval", name, space, "secs": a number, null
// or absent, the last two clearing it): one catalog change under the space's catalog lock, so a
// disk created or changed meanwhile is kept; "disco non trovato" for no live entry of the name,
// and nothing written.
//
// Both run under disk_for_command with the tag "impostazioni", so they wait for and exclude the
// other commands on that disk; neither opens the disk. Failures, as plain texts: the space
// choice's; a catalog that cannot be read or stored its CoreError text. The lock and the
// operation are released before the answer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<std::optional<std::uint64_t>, std::string>> disk_snapshot_interval(
    app::AppState& state, std::string space, std::string name);

[[nodiscard]] Task<std::expected<void, std::string>> set_disk_snapshot_interval(
    app::AppState& state, std::string space, std::string name, std::optional<std::uint64_t> secs);

[[nodiscard]] CommandRow disk_snapshot_interval_row();
[[nodiscard]] CommandRow set_disk_snapshot_interval_row();

}  // namespace velmora::commands
