#pragma once
// The running-operations table of AppState: one Operazione per registration, alive exactly as
// long as the OperationGuard its registration returned. A move also registers its other side
// under the disk name followed by the side suffix, so both sides are listed apart; a package
// import, whose disk has no name yet, goes under the package stem followed by the import suffix,
// so a disk named as the stem neither shows the import nor pauses or stops it. The listing names
// an entry by its key without these suffixes and gives the whole key apart.
//
// Several registrations may share a key (a "set_offline" while an export runs): each is its own
// entry with its own id, and a guard removes only its own. Lookups by key see the key's newest
// entry, except the ones that pause or stop a job (operation_handle, command_operation), which see
// its newest interruptible entry. A progress callback writes (done, total) into the entry that was
// the key's newest when the callback was made, while that entry exists; it never recreates it.
// Space texts are made canonical (space_choice.hpp) before they key anything.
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

using OperationTable = Locked<OperationEntries>;

// Byte 0x01 then "lato": marks the side entry of a move.
inline constexpr std::string_view kSideSuffix = "\x01lato";
// Byte 0x01 then "importazione": marks the entry of a package import.
inline constexpr std::string_view kImportSuffix = "\x01importazione";

class OperationGuard {
  public:
    OperationGuard(std::shared_ptr<OperationTable> table, DiskKey key, std::uint64_t id);
    OperationGuard(OperationGuard&& other) noexcept = default;
    OperationGuard& operator=(OperationGuard&&) = delete;
    OperationGuard(const OperationGuard&) = delete;
    ~OperationGuard();

    [[nodiscard]] const DiskKey& key() const { return key_; }
    // Writes (done, total) into this guard's own entry while it exists.
    [[nodiscard]] state::ProgressCallback progress() const;

  private:
    std::shared_ptr<OperationTable> table_;  // null once moved from
    DiskKey key_;
    std::uint64_t id_;
};

// Adds `entry` under (canonical space, name), with a new control when it has none; entries already
// under that key stay.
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

// Sets the role of the newest entry of (space, name); nothing when there is none.
void set_operation_detail(AppState& state, std::string_view space, std::string_view name,
                          std::string ruolo);

// Sets the provider label of the newest entry of (space, name); nothing when there is none.
void set_operation_provider(AppState& state, std::string_view space, std::string_view name,
                            std::optional<std::string> provider);

// Writes into the entry that is the newest of (space, name) now; does nothing when there is none.
[[nodiscard]] state::ProgressCallback progress_callback(AppState& state, std::string_view space,
                                                        std::string_view name);

// Calls `inner` (when given), then writes the same numbers into the side entry of `side`.
[[nodiscard]] state::ProgressCallback move_progress_callback(const OperationGuard& side,
                                                             state::ProgressCallback inner);

// The control of the newest interruptible entry of (space, name), else of its newest entry, else
// a new control that belongs to no entry.
[[nodiscard]] std::shared_ptr<state::OperationControl> operation_handle(AppState& state,
                                                                        std::string_view space,
                                                                        std::string_view name);

// A copy of the newest entry of (space, name), its control shared; nothing when there is none.
[[nodiscard]] std::optional<Operazione> newest_operation(AppState& state, std::string_view space,
                                                         std::string_view name);

// Whether any entry is registered under (space, name).
[[nodiscard]] bool has_operation(AppState& state, std::string_view space, std::string_view name);

// One OperazioneInfo per entry (shell_records.hpp), by key, then in registration order.
[[nodiscard]] nlohmann::ordered_json list_operations(AppState& state);

// "pausa", "riprendi" or "ferma" on the control of the newest interruptible entry of
// (space, name), the name matched exactly; false, and nothing changed, for any other case.
[[nodiscard]] bool command_operation(AppState& state, std::string_view space, std::string_view name,
                                     std::string_view azione);

}  // namespace velmora::app
