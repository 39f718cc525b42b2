/*
 * Tries out storages by running `try_backend` on them under a key made for the trial. For a disk,
 * the back ends are tried in turn and the first failure ends the round, so later ones go untried;
 * an empty list succeeds. For a storage being attached, the description is opened first.
 */
#include <velmora/crypto/random.hpp>
#include <velmora/engine/space_backends.hpp>
#include <velmora/engine/storage_trial.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/storage/backend_trial.hpp>

namespace velmora::engine {

namespace {

Task<std::expected<void, state::CoreError>> tried(storage::StorageBackend& backend,
                                                  const std::string& key) {
    const storage::Result<void> outcome = co_await storage::try_backend(backend, key);
    if (!outcome) co_return std::unexpected(state::CoreError::from_storage(outcome.error()));
    co_return std::expected<void, state::CoreError>{};
}

}  // namespace

Task<std::expected<void, state::CoreError>> try_disk_storages(const state::BackendList& backends,
                                                              const DiskId& disk) {
    const std::string key = "disks/" + state::disk_id_text(disk) + "/prova";
    for (const auto& backend : backends) {
        const auto outcome = co_await tried(*backend, key);
        if (!outcome) co_return outcome;
    }
    co_return std::expected<void, state::CoreError>{};
}

Task<std::expected<std::string, state::CoreError>> try_attached_storage(
    const Space& space, const storage::BackendConfig& config) {
    auto backends = resolve_backend_spec_list(space, std::span(&config, 1));
    if (!backends) co_return std::unexpected(std::move(backends.error()));
    // There is no disk id to build a key from here, so a random one sets this trial's key apart
    // from others.
    const std::string key = "prova-velmora/" + crypto::random_ids_hex(1).front();
    const auto outcome = co_await tried(*backends->front(), key);
    if (!outcome) co_return std::unexpected(outcome.error());
    // The id is answered only once the trial has passed.
    co_return backends->front()->id();
}

}  // namespace velmora::engine
