/*
 * Carries a rotated refresh token from an open back end into the disk catalog. The callback put on
 * the opener receives the description before and after the rotation, and a catalog update swaps
 * one for the other wherever a disk entry holds an equal description. The callback answers with no
 * value, so a failed write shows up as a line in the diagnostic sink.
 */
#include <fmt/format.h>

#include <algorithm>
#include <velmora/engine/rotated_token_store.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/storage/log_redaction.hpp>
#include <velmora/storage/storage_diag_sink.hpp>

namespace velmora::engine {

namespace {

using storage::BackendConfig;

void replace_in(std::vector<BackendConfig>& configs, const BackendConfig& replaced,
                const BackendConfig& replacement) {
    std::ranges::replace(configs, replaced, replacement);
}

// Rotations are rare and the old token is already dead, so a lost write is worth a line.
void report_unsaved(std::string_view why) {
    storage::diag_sink_emit(fmt::format(
        "token: refresh token ruotato non salvato nel catalogo ({}) — al prossimo avvio "
        "l'account potrebbe andare ricollegato",
        why));
}

Task<void> store_rotation(std::weak_ptr<const Space> weak_space, const BackendConfig& replaced,
                          const BackendConfig& replacement) {
    // The strong pointer keeps the space alive until the awaited write below has finished.
    const std::shared_ptr<const Space> space = weak_space.lock();
    if (!space) {
        report_unsaved("spazio chiuso");
        co_return;
    }
    const auto written = co_await replace_backend_config(space->records(), replaced, replacement);
    if (!written) report_unsaved(storage::redact_for_log(written.error().message()));
}

}  // namespace

// The descriptions are taken by value so that they live in this coroutine's frame, where the
// lambda can refer to them while the update is suspended.
Task<std::expected<void, state::CoreError>> replace_backend_config(state::SpaceRecords space,
                                                                   BackendConfig replaced,
                                                                   BackendConfig replacement) {
    const auto updated = co_await state::update_disk_catalog(
        std::move(space),
        [&](std::vector<state::DiskEntry>& entries) -> std::expected<void, state::CoreError> {
            for (state::DiskEntry& entry : entries) {
                replace_in(entry.backends, replaced, replacement);
                // A disk with a move recorded names back ends in a second list, which would keep
                // the dead token if it were passed over.
                if (entry.spostamento) {
                    replace_in(entry.spostamento->destinazione, replaced, replacement);
                }
            }
            return {};
        });
    if (!updated) co_return std::unexpected(updated.error());
    co_return std::expected<void, state::CoreError>{};
}

void set_space_backend_opener(const std::shared_ptr<Space>& space, state::BackendOpener opener) {
    // The space comes to own this callback through its factory; a strong pointer here would form a
    // cycle and the space would never be freed.
    opener.on_refresh_token_rotated = [weak = std::weak_ptr<const Space>(space)](
                                          const BackendConfig& replaced,
                                          const BackendConfig& replacement) -> Task<void> {
        co_await store_rotation(weak, replaced, replacement);
    };
    set_space_backend_factory(*space, std::move(opener));
}

}  // namespace velmora::engine
