#pragma once
// The disk panel's size section: a disk's declared size (the space's sizes record, keyed by the
// disk's id, so it follows the disk through a rename), the bytes its fragments take on its
// storages (state::stored_bytes) and the free space those storages still offer
// (smallest_free_space). Both commands open the disk without creating it and without writing
// anything to it, so a mounted instance is left alone.
//
// disk_size ("dimensione_disco"): the space chosen under the session mutex, then the disk
// opened: DiskSizeInfo, its declared size null when the sizes record has none for it.
//
// set_disk_size ("imposta_dimensione_disco"): under disk_for_command with the tag
// "impostazioni", the disk opened and its used bytes counted; a size below them is refused with
// "err.dimensione.minore_occupato", parameter `occupato` the used bytes as byte_size_text
// writes them, and nothing is stored. Otherwise the size is stored, or removed when none is
// given, in one change of the sizes record under the space's catalog lock
// (state::save_disk_sizes), so changes of two disks at once both survive.
//
// Failures: the space choice's plain text; the opening's command_error_text (an unknown name
// is DiskNotFound there); the refusal; a sizes record that cannot be read or stored its
// CoreError text, the record then left as it was. The disk, its lock and its operation are
// released before the answer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/records/disk_records.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<DiskSizeInfo, std::string>> disk_size(app::AppState& state,
                                                                       std::string space,
                                                                       std::string name);

[[nodiscard]] Task<std::expected<void, std::string>> set_disk_size(
    app::AppState& state, std::string space, std::string name, std::optional<std::uint64_t> bytes);

// The rows "dimensione_disco" (name, space) and "imposta_dimensione_disco" (name, space, byte:
// a number or null, never missing).
[[nodiscard]] CommandRow dimensione_disco_row();
[[nodiscard]] CommandRow imposta_dimensione_disco_row();

}  // namespace velmora::commands
