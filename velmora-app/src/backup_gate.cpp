/*
 * Keeps backup walks and disk changes apart: changes may overlap one another, but a walk starts
 * only when no change and no other walk is running. A GateHold stands for one side and gives it
 * back in its destructor. A walk's hold also carries the turn from backup_walk_turn, which refused
 * changes wait on.
 */
#include <velmora/app/backup_gate.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>

namespace velmora::app {

GateHold::GateHold(std::shared_ptr<Locked<BackupGate>> gate, Side side)
    : gate_(std::move(gate)), side_(side) {}

GateHold::GateHold(std::shared_ptr<Locked<BackupGate>> gate, AsyncMutex::Guard walk_turn)
    : gate_(std::move(gate)), side_(Side::Walk), walk_turn_(std::move(walk_turn)) {}

// Emptying the source's gate_ makes its destructor do nothing, so each hold is given back once.
GateHold::GateHold(GateHold&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)),
      side_(other.side_),
      walk_turn_(std::move(other.walk_turn_)) {}

GateHold::~GateHold() {
    if (!gate_) return;
    // This body runs before the members are destroyed, so walking is already false when the turn
    // is released and wakes a waiting change.
    gate_->with([this](BackupGate& gate) {
        if (side_ == Side::Walk) {
            gate.walking = false;
        } else {
            --gate.changes;
        }
    });
}

std::expected<GateHold, std::string> begin_disk_change(AppState& state, std::string_view space) {
    // Changes in the cloud space are not counted and never refused; they get a hold without a
    // gate.
    if (canonical_space(space) == kCloudSpace) return GateHold();
    const bool begun = state.backup_gate->with([](BackupGate& gate) {
        if (gate.walking) return false;
        ++gate.changes;
        return true;
    });
    if (!begun) {
        return std::unexpected(i18n_error("err.backup.in_corso", {},
                                          "Backup in corso: attendi che finisca, poi riprova."));
    }
    return GateHold(state.backup_gate, GateHold::Side::Change);
}

Task<GateHold> await_disk_change(AppState& state, std::string space) {
    // Tries again after each wait, because another walk may have begun before this change got in.
    for (;;) {
        auto change = begin_disk_change(state, space);
        if (change) co_return std::move(*change);
        // Refused only while a walk holds its turn: the turn comes free when the walk ends.
        (void)co_await state.backup_walk_turn->lock();
    }
}

std::optional<GateHold> begin_backup_walk(AppState& state) {
    auto turn = state.backup_walk_turn->try_lock();
    if (!turn) return std::nullopt;
    const bool begun = state.backup_gate->with([](BackupGate& gate) {
        if (gate.walking || gate.changes > 0) return false;
        gate.walking = true;
        return true;
    });
    // Returning here destroys the turn taken above, which frees it for the next walk.
    if (!begun) return std::nullopt;
    return GateHold(state.backup_gate, std::move(*turn));
}

}  // namespace velmora::app
