#pragma once
// LocalStateDir: a disk's local state folder. It holds "state", the disk's sealed state kept
// here when storing it on the storages failed, and "unpublished", an empty marker for changes
// not yet published. The disk has local state while either file exists.
//
// Every change is durable: "state" and the marker are written with storage::write_file_durably,
// so a reader or a crash never finds a half-written "state", and removals are followed by a
// flush of the folder. The folder is created by its owner, never here. Failures are
// silent: a failed write or removal leaves the previous files, a failed read gives none, a
// failed test gives false. No locks are taken; the disk's own mutex serialises the writers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

namespace velmora::state {

struct LocalStateDir {
    std::filesystem::path dir;
};

// Empty on success: the state then is the only copy of changes the storages lack.
std::error_code write_state_file(const LocalStateDir& folder, std::span<const std::uint8_t> bytes);
[[nodiscard]] std::optional<std::vector<std::uint8_t>> read_state_file(const LocalStateDir& folder);
[[nodiscard]] bool state_file_exists(const LocalStateDir& folder);

// True when "state" or "unpublished" exists; a missing folder gives false.
[[nodiscard]] bool local_state_present(const LocalStateDir& folder);
[[nodiscard]] bool local_state_exists_at(const std::filesystem::path& dir);

// After the state reached the storages with chunks still to publish: when "state" exists an
// empty "unpublished" is created and "state" removed. Answers whether "state" existed; without it
// nothing is created.
bool mark_unpublished(const LocalStateDir& folder);

// Removes "state" and "unpublished".
void clear_local_state(const LocalStateDir& folder);

}  // namespace velmora::state
