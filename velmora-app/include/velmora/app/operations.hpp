#pragma once
// The running-operations table of AppState: one Operazione per (space, name), alive exactly as
// long as the OperationGuard its registration returned. A move also registers its other side
// under the disk name followed by the side suffix, so both sides are listed apart.
//
// Registering under a key that is taken replaces the older entry; the older guard's release then
// leaves the newer entry alone (an entry is removed only while its control is still the guard's
// own). Progress callbacks write (done, total) into the entry of their key while it exists and
// are dropped once it is gone; they never recreate it. Space texts are made canonical
// (space_choice.hpp) before they key anything.
//
// Threads: every function may be called from any thread; the table mutex is held for one
// insertion, update, removal or listing, and a control's own lock only after it.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/state/operation_control.hpp>
#include <velmora/state/progress.hpp>

namespace velmora::app {

using OperationTable = Locked<std::map<DiskKey, Operazione>>;

// Byte 0x01 then "lato": marks the side entry of a move.
inline constexpr std::string_view kSideSuffix = "\x01lato";

class OperationGuard {
  public:
    OperationGuard(std::shared_ptr<OperationTable> table, DiskKey key,
                   std::shared_ptr<state::OperationControl> control);
    OperationGuard(OperationGuard&& other) noexcept = default;
    OperationGuard& operator=(OperationGuard&&) = delete;
    OperationGuard(const OperationGuard&) = delete;
    ~OperationGuard();

    [[nodiscard]] const DiskKey& key() const { return key_; }
    // Writes (done, total) into the entry of this guard's key while one exists.
    [[nodiscard]] state::ProgressCallback progress() const;

  private:
    std::shared_ptr<OperationTable> table_;  // null once moved from
    DiskKey key_;
    std::shared_ptr<state::OperationControl> control_;
};

// Stores `entry` under (canonical space, name), with a new control when it has none.
[[nodiscard]] OperationGuard register_operation(AppState& state, const DiskKey& key,
                                                Operazione entry);

// The disk's own entry; interruptible exactly for "importazione", "spostamento" and "export".
[[nodiscard]] OperationGuard begin_operation(AppState& state, std::string_view space,
                                             std::string_view name, std::string tipo);

// A move's other side: the name with the side suffix, not interruptible.
[[nodiscard]] OperationGuard begin_move_operation(AppState& state, std::string_view space,
                                                  std::string_view name, std::string tipo,
                                                  std::string ruolo,
                                                  std::optional<std::string> provider);

// Sets the role of the disk's own entry; nothing when there is none.
void set_operation_detail(AppState& state, std::string_view space, std::string_view name,
                          std::string ruolo);

[[nodiscard]] state::ProgressCallback progress_callback(AppState& state, std::string_view space,
                                                        std::string_view name);

// Calls `inner` (when given), then writes the same numbers into the side entry of `side`.
[[nodiscard]] state::ProgressCallback move_progress_callback(const OperationGuard& side,
                                                             state::ProgressCallback inner);

// The entry's control, or a new control that belongs to no entry.
[[nodiscard]] std::shared_ptr<state::OperationControl> operation_handle(AppState& state,
                                                                        std::string_view space,
                                                                        std::string_view name);

// One OperazioneInfo per entry (shell_records.hpp), in the table's order.
[[nodiscard]] nlohmann::ordered_json list_operations(AppState& state);

// "pausa", "riprendi" or "ferma" on the control of the interruptible entry (space, name),
// the name matched exactly; false, and nothing changed, for any other case.
[[nodiscard]] bool command_operation(AppState& state, std::string_view space, std::string_view name,
                                     std::string_view azione);

}  // namespace velmora::app
