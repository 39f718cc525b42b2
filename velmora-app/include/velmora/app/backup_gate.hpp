#pragma once
// The backup reads the data folder whole, so it must not run beside a command that changes the
// local space's disks (a creation, an import, a rename, a mount...): the archive would hold a
// catalog and disk folders taken at different moments. Each such command holds a change for its
// whole length, and the backup's walk holds the folder only while no change is under way;
// whichever comes second is refused at once. Only a change that runs unasked (the reclaim of a
// purged disk) waits instead for the walk to end, and the walk is refused while it runs. A hold
// gives its side back when it goes. The cloud space's disks live elsewhere and hold nothing.
//
// Any thread; the gate's mutex is held for one look and count, never with another lock.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/app/async_mutex.hpp>
#include <velmora/types/task.hpp>

namespace velmora::app {

class GateHold {
  public:
    enum class Side : bool { Change, Walk };

    GateHold() = default;  // holds nothing
    GateHold(std::shared_ptr<Locked<BackupGate>> gate, Side side);
    // The walk's side, with the walk's turn held until the hold goes.
    GateHold(std::shared_ptr<Locked<BackupGate>> gate, AsyncMutex::Guard walk_turn);
    GateHold(GateHold&& other) noexcept;
    GateHold& operator=(GateHold&&) = delete;
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;
    ~GateHold();

  private:
    std::shared_ptr<Locked<BackupGate>> gate_;  // null when holding nothing
    Side side_ = Side::Change;
    std::optional<AsyncMutex::Guard> walk_turn_;  // given back after the gate's count
};

// A change of a disk of `space` (the command's space text); "err.backup.in_corso" while a
// backup reads the data folder. A cloud space text gets a hold of nothing.
[[nodiscard]] std::expected<GateHold, std::string> begin_disk_change(AppState& state,
                                                                     std::string_view space);

// The same change for a task that is never refused: it waits while a backup walks.
[[nodiscard]] Task<GateHold> await_disk_change(AppState& state, std::string space);

// The backup's walk; none while a change is under way or another backup walks.
[[nodiscard]] std::optional<GateHold> begin_backup_walk(AppState& state);

}  // namespace velmora::app
