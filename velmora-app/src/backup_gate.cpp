#include <velmora/app/backup_gate.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>

namespace velmora::app {

GateHold::GateHold(std::shared_ptr<Locked<BackupGate>> gate, Side side)
    : gate_(std::move(gate)), side_(side) {}

GateHold::GateHold(GateHold&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), side_(other.side_) {}

GateHold::~GateHold() {
    if (!gate_) return;
    gate_->with([this](BackupGate& gate) {
        if (side_ == Side::Walk) {
            gate.walking = false;
        } else {
            --gate.changes;
        }
    });
}

std::expected<GateHold, std::string> begin_disk_change(AppState& state, std::string_view space) {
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

std::optional<GateHold> begin_backup_walk(AppState& state) {
    const bool begun = state.backup_gate->with([](BackupGate& gate) {
        if (gate.walking || gate.changes > 0) return false;
        gate.walking = true;
        return true;
    });
    if (!begun) return std::nullopt;
    return GateHold(state.backup_gate, GateHold::Side::Walk);
}

}  // namespace velmora::app
