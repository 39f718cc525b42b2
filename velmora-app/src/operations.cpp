#include <nlohmann/json.hpp>
#include <velmora/app/operations.hpp>
#include <velmora/app/shell_records.hpp>
#include <velmora/app/space_choice.hpp>

namespace velmora::app {
namespace {

bool interruptible_kind(std::string_view tipo) {
    return tipo == "importazione" || tipo == "spostamento" || tipo == "export";
}

std::string without_side_suffixes(std::string_view name) {
    while (name.ends_with(kSideSuffix)) name.remove_suffix(kSideSuffix.size());
    return std::string(name);
}

void write_progress(OperationTable& table, const DiskKey& key, std::uint64_t done,
                    std::uint64_t total) {
    table.with([&](std::map<DiskKey, Operazione>& entries) {
        auto found = entries.find(key);
        if (found == entries.end()) return;
        found->second.fatti = done;
        found->second.totale = total;
    });
}

state::ProgressCallback progress_for(std::shared_ptr<OperationTable> table, DiskKey key) {
    return
        [table = std::move(table), key = std::move(key)](std::uint64_t done, std::uint64_t total) {
            write_progress(*table, key, done, total);
        };
}

}  // namespace

OperationGuard::OperationGuard(std::shared_ptr<OperationTable> table, DiskKey key,
                               std::shared_ptr<state::OperationControl> control)
    : table_(std::move(table)), key_(std::move(key)), control_(std::move(control)) {}

state::ProgressCallback OperationGuard::progress() const {
    return progress_for(table_, key_);
}

OperationGuard::~OperationGuard() {
    if (!table_) return;
    table_->with([this](std::map<DiskKey, Operazione>& entries) {
        auto found = entries.find(key_);
        if (found != entries.end() && found->second.control == control_) entries.erase(found);
    });
}

OperationGuard register_operation(AppState& state, const DiskKey& key, Operazione entry) {
    if (!entry.control) entry.control = std::make_shared<state::OperationControl>();
    DiskKey stored = disk_key(key.first, key.second);
    auto control = entry.control;
    state.operations->with([&](std::map<DiskKey, Operazione>& entries) {
        entries.insert_or_assign(stored, std::move(entry));
    });
    return OperationGuard(state.operations, std::move(stored), std::move(control));
}

OperationGuard begin_operation(AppState& state, std::string_view space, std::string_view name,
                               std::string tipo) {
    Operazione entry;
    entry.interrompibile = interruptible_kind(tipo);
    entry.tipo = std::move(tipo);
    return register_operation(state, {std::string(space), std::string(name)}, std::move(entry));
}

OperationGuard begin_move_operation(AppState& state, std::string_view space, std::string_view name,
                                    std::string tipo, std::string ruolo,
                                    std::optional<std::string> provider) {
    Operazione entry;
    entry.tipo = std::move(tipo);
    entry.ruolo = std::move(ruolo);
    entry.provider = std::move(provider);
    return register_operation(state,
                              {std::string(space), std::string(name) + std::string(kSideSuffix)},
                              std::move(entry));
}

void set_operation_detail(AppState& state, std::string_view space, std::string_view name,
                          std::string ruolo) {
    const DiskKey key = disk_key(space, name);
    state.operations->with([&](std::map<DiskKey, Operazione>& entries) {
        auto found = entries.find(key);
        if (found != entries.end()) found->second.ruolo = std::move(ruolo);
    });
}

state::ProgressCallback progress_callback(AppState& state, std::string_view space,
                                          std::string_view name) {
    return progress_for(state.operations, disk_key(space, name));
}

state::ProgressCallback move_progress_callback(const OperationGuard& side,
                                               state::ProgressCallback inner) {
    return
        [inner = std::move(inner), own = side.progress()](std::uint64_t done, std::uint64_t total) {
            if (inner) inner(done, total);
            own(done, total);
        };
}

std::shared_ptr<state::OperationControl> operation_handle(AppState& state, std::string_view space,
                                                          std::string_view name) {
    const DiskKey key = disk_key(space, name);
    auto control = state.operations->with(
        [&](std::map<DiskKey, Operazione>& entries) -> std::shared_ptr<state::OperationControl> {
            auto found = entries.find(key);
            return found == entries.end() ? nullptr : found->second.control;
        });
    return control ? control : std::make_shared<state::OperationControl>();
}

nlohmann::ordered_json list_operations(AppState& state) {
    const auto records = state.operations->with([](std::map<DiskKey, Operazione>& entries) {
        std::vector<OperazioneInfo> listed;
        listed.reserve(entries.size());
        for (const auto& [key, entry] : entries) {
            listed.push_back({.space = key.first,
                              .name = without_side_suffixes(key.second),
                              .chiave = key.second,
                              .tipo = entry.tipo,
                              .fatti = entry.fatti,
                              .totale = entry.totale,
                              .interrompibile = entry.interrompibile,
                              .provider = entry.provider,
                              .ruolo = entry.ruolo});
        }
        return listed;
    });
    return nlohmann::ordered_json(records);
}

bool command_operation(AppState& state, std::string_view space, std::string_view name,
                       std::string_view azione) {
    const DiskKey key = disk_key(space, name);
    return state.operations->with([&](std::map<DiskKey, Operazione>& entries) {
        auto found = entries.find(key);
        if (found == entries.end() || !found->second.interrompibile) return false;
        state::OperationControl& control = *found->second.control;
        if (azione == "pausa") {
            control.pause();
        } else if (azione == "riprendi") {
            control.resume();
        } else if (azione == "ferma") {
            control.stop();
        } else {
            return false;
        }
        return true;
    });
}

}  // namespace velmora::app
