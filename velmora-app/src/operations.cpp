/*
 * Keeps the table of running jobs per disk, which can be listed, paused, resumed and stopped.
 * Registering stores an entry under the disk key plus a fresh id and returns a guard whose
 * destructor erases exactly that entry, so the guard must be held as long as the job runs. Several
 * entries can share a key, and lookups by space and name pick the newest, because ids grow and the
 * map sorts by key, then id. Progress callbacks hold the table and the slot, not the entry, so a
 * late call finds nothing and does nothing.
 */
#include <limits>
#include <nlohmann/json.hpp>
#include <velmora/app/operations.hpp>
#include <velmora/app/shell_records.hpp>
#include <velmora/app/space_choice.hpp>

namespace velmora::app {
namespace {

using OperationSlot = std::pair<DiskKey, std::uint64_t>;
using OperationMap = std::map<OperationSlot, Operazione>;

constexpr std::uint64_t kLastOperationId = std::numeric_limits<std::uint64_t>::max();

// Decides from the kind alone what begin_operation marks as interruptible; an entry of another
// kind is still listed, but command_operation passes over it.
bool interruptible_kind(std::string_view tipo) {
    return tipo == "importazione" || tipo == "spostamento" || tipo == "export";
}

std::string without_suffixes(std::string_view name) {
    // Loops because suffixes can be stacked in either order; a name ending in both loses both.
    for (;;) {
        if (name.ends_with(kSideSuffix)) {
            name.remove_suffix(kSideSuffix.size());
        } else if (name.ends_with(kImportSuffix)) {
            name.remove_suffix(kImportSuffix.size());
        } else {
            return std::string(name);
        }
    }
}

// The newest entry of `key` (only among the interruptible ones when asked), or entries.end().
OperationMap::iterator newest_entry_of(OperationMap& entries, const DiskKey& key,
                                       bool interruptible_only) {
    // The highest possible id makes upper_bound land just past the key's last entry. With ids 3
    // and 7 under the key, stepping back meets 7 first, then 3, then a different key, which ends
    // the search.
    auto at = entries.upper_bound({key, kLastOperationId});
    while (at != entries.begin()) {
        --at;
        if (at->first.first != key) break;
        if (!interruptible_only || at->second.interrompibile) return at;
    }
    return entries.end();
}

// The entry whose control pauses and stops the key's job: its newest interruptible one, else its
// newest one.
OperationMap::iterator controlling_entry_of(OperationMap& entries, const DiskKey& key) {
    // A newer entry that cannot be interrupted must not hide an older one that can.
    auto found = newest_entry_of(entries, key, true);
    return found != entries.end() ? found : newest_entry_of(entries, key, false);
}

state::ProgressCallback progress_into(std::shared_ptr<OperationTable> table, OperationSlot slot) {
    return [table = std::move(table), slot = std::move(slot)](std::uint64_t done,
                                                              std::uint64_t total) {
        table->with([&](OperationEntries& operations) {
            // Looked up on each call because the guard may have erased the entry since the
            // callback was made.
            auto found = operations.by_key.find(slot);
            if (found == operations.by_key.end()) return;
            found->second.fatti = done;
            found->second.totale = total;
        });
    };
}

}  // namespace

OperationGuard::OperationGuard(std::shared_ptr<OperationTable> table, DiskKey key, std::uint64_t id)
    : table_(std::move(table)), key_(std::move(key)), id_(id) {}

state::ProgressCallback OperationGuard::progress() const {
    return progress_into(table_, {key_, id_});
}

OperationGuard::~OperationGuard() {
    // Without a table the guard holds no entry, as when its pointer has been moved away.
    if (!table_) return;
    table_->with([this](OperationEntries& operations) { operations.by_key.erase({key_, id_}); });
}

OperationGuard register_operation(AppState& state, const DiskKey& key, Operazione entry) {
    // Gives each registered entry a control, which lets command_operation dereference it without a
    // test.
    if (!entry.control) entry.control = std::make_shared<state::OperationControl>();
    // The key goes through disk_key just as in the lookups; a raw key here could make them miss
    // the entry.
    DiskKey stored = disk_key(key.first, key.second);
    const std::uint64_t id = state.operations->with([&](OperationEntries& operations) {
        // Taking the id and inserting the entry happen in one `with` call, so no two registrations
        // share a slot and emplace cannot meet a duplicate.
        const std::uint64_t next = operations.next_id++;
        operations.by_key.emplace(OperationSlot{stored, next}, std::move(entry));
        return next;
    });
    return OperationGuard(state.operations, std::move(stored), id);
}

OperationGuard begin_operation(AppState& state, std::string_view space, std::string_view name,
                               std::string tipo) {
    Operazione entry;
    // Must be read before the next line moves tipo away.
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
    // The suffix puts the move under a key of its own, apart from other jobs of the same disk;
    // list_operations strips it for the name and still reports the full key as chiave.
    return register_operation(state,
                              {std::string(space), std::string(name) + std::string(kSideSuffix)},
                              std::move(entry));
}

void set_operation_detail(AppState& state, std::string_view space, std::string_view name,
                          std::string ruolo) {
    const DiskKey key = disk_key(space, name);
    state.operations->with([&](OperationEntries& operations) {
        // If the disk has no running operation, the new detail is simply dropped.
        auto found = newest_entry_of(operations.by_key, key, false);
        if (found != operations.by_key.end()) found->second.ruolo = std::move(ruolo);
    });
}

void set_operation_provider(AppState& state, std::string_view space, std::string_view name,
                            std::optional<std::string> provider) {
    const DiskKey key = disk_key(space, name);
    state.operations->with([&](OperationEntries& operations) {
        auto found = newest_entry_of(operations.by_key, key, false);
        if (found != operations.by_key.end()) found->second.provider = std::move(provider);
    });
}

state::ProgressCallback progress_callback(AppState& state, std::string_view space,
                                          std::string_view name) {
    const DiskKey key = disk_key(space, name);
    // The slot is fixed now, so an operation registered later under the same name does not receive
    // this callback's progress.
    auto slot = state.operations->with([&](OperationEntries& operations) {
        auto found = newest_entry_of(operations.by_key, key, false);
        return found == operations.by_key.end() ? std::nullopt
                                                : std::optional<OperationSlot>(found->first);
    });
    // With nothing registered the caller still gets a callable that does nothing, and need not
    // test for an empty function.
    if (!slot) return [](std::uint64_t /*done*/, std::uint64_t /*total*/) {};
    return progress_into(state.operations, std::move(*slot));
}

state::ProgressCallback move_progress_callback(const OperationGuard& side,
                                               state::ProgressCallback inner) {
    return
        [inner = std::move(inner), own = side.progress()](std::uint64_t done, std::uint64_t total) {
            // The inner callback is optional; the side entry is updated either way, with the same
            // numbers.
            if (inner) inner(done, total);
            own(done, total);
        };
}

std::shared_ptr<state::OperationControl> operation_handle(AppState& state, std::string_view space,
                                                          std::string_view name) {
    const DiskKey key = disk_key(space, name);
    auto control = state.operations->with(
        [&](OperationEntries& operations) -> std::shared_ptr<state::OperationControl> {
            auto found = controlling_entry_of(operations.by_key, key);
            return found == operations.by_key.end() ? nullptr : found->second.control;
        });
    // The result is never null: with no entry the caller gets a fresh control that is not in the
    // table, so command_operation cannot reach it.
    return control ? control : std::make_shared<state::OperationControl>();
}

std::optional<Operazione> newest_operation(AppState& state, std::string_view space,
                                           std::string_view name) {
    const DiskKey key = disk_key(space, name);
    return state.operations->with([&](OperationEntries& operations) -> std::optional<Operazione> {
        auto found = newest_entry_of(operations.by_key, key, false);
        if (found == operations.by_key.end()) return std::nullopt;
        // A copy, so its figures stop moving, but its control pointer still refers to the running
        // job's control.
        return found->second;
    });
}

bool has_operation(AppState& state, std::string_view space, std::string_view name) {
    const DiskKey key = disk_key(space, name);
    return state.operations->with([&](OperationEntries& operations) {
        return newest_entry_of(operations.by_key, key, false) != operations.by_key.end();
    });
}

nlohmann::ordered_json list_operations(AppState& state) {
    // Plain records are copied out under `with` and turned into JSON afterwards, so the table is
    // not held during the conversion.
    const auto records = state.operations->with([](OperationEntries& operations) {
        std::vector<OperazioneInfo> listed;
        listed.reserve(operations.by_key.size());
        for (const auto& [slot, entry] : operations.by_key) {
            const DiskKey& key = slot.first;
            listed.push_back({.space = key.first,
                              .name = without_suffixes(key.second),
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
    return state.operations->with([&](OperationEntries& operations) {
        // There is no fallback to entries that cannot be interrupted, unlike operation_handle. The
        // answer is false both when none is found and when azione is not one of the three
        // commands.
        auto found = newest_entry_of(operations.by_key, key, true);
        if (found == operations.by_key.end()) return false;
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
