/*
 * Replaces the back-end ids recorded in a disk's placement with the registered ids they now
 * resolve to. realign_placement rewrites the fragments in memory and, unless asked to stop there,
 * commits a full state so that the change lasts. The Targets map is filled during the rewrite and
 * then serves to describe the changes in the log.
 */
#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <velmora/engine/placement_realignment.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/storage/backend_router.hpp>
#include <velmora/storage/log_redaction.hpp>
#include <velmora/storage/storage_diag_sink.hpp>

namespace velmora::engine {

namespace {

// Every distinct recorded id with the id that replaces it, if any.
using Targets = std::map<std::string, std::optional<std::string>, std::less<>>;

// An id with no replacement is remembered as well, so it is looked up once however many fragments
// carry it. The returned reference stays valid while other ids are added, since a std::map does
// not move its elements.
const std::optional<std::string>& target_of(Targets& targets, const state::OpenDisk& disk,
                                            const std::string& recorded) {
    auto found = targets.find(recorded);
    if (found == targets.end()) {
        found = targets.emplace(recorded, storage::registered_backend_id(disk.backends, recorded))
                    .first;
    }
    return found->second;
}

std::uint64_t rewrite_fragments(state::OpenDisk& disk, Targets& targets) {
    std::uint64_t rewritten = 0;
    for (const auto& [id, entry] : disk.placement) {
        for (storage::FragmentLoc& fragment : disk.placement.fragments_at(id)) {
            const auto& target = target_of(targets, disk, fragment.backend);
            if (!target) continue;
            fragment.backend = *target;
            // Counts fragments, not ids: ten fragments that share one old id add ten here but a
            // single pair in change_list.
            ++rewritten;
        }
    }
    return rewritten;
}

std::string change_list(const Targets& targets) {
    std::string list;
    for (const auto& [recorded, target] : targets) {
        if (!target) continue;
        if (!list.empty()) list += ", ";
        list += fmt::format("«{}» -> «{}»", storage::redact_for_log(recorded),
                            storage::redact_for_log(*target));
    }
    return list;
}

}  // namespace

Task<void> realign_placement(state::OpenDisk& disk, Realignment realignment) {
    Targets targets;
    const std::uint64_t rewritten = rewrite_fragments(disk, targets);
    // An in-memory realignment leaves full_state_due as it was, so it does not itself ask for a
    // full write.
    if (rewritten == 0 || realignment == Realignment::InMemory) co_return;
    // Set before the commit because the rewritten ids have to reach the store in a full state.
    disk.full_state_due = true;
    const auto committed = co_await commit_disk_state(disk, CommitMode::FullState);
    if (committed) {
        storage::diag_sink_emit(fmt::format(
            "placement: riallineati {} frammenti ({}) — il disco non dipende piu' dal ripiego",
            rewritten, change_list(targets)));
    } else {
        // A failed commit is only logged. The new ids remain in the open disk's placement, and the
        // caller gets no error.
        storage::diag_sink_emit(fmt::format(
            "placement: riallineamento non salvato ({}) — si riprova alla prossima apertura;"
            "                  intanto il disco resta leggibile col ripiego",
            storage::redact_for_log(committed.error().message())));
    }
}

}  // namespace velmora::engine
