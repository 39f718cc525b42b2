/*
 * Opens an account's cloud space without a network, from the cache folder kept on this computer.
 * The catalog must already exist there; the space then gets that cache as its mirror, an
 * OfflineStore in place of the cloud store, and chunk and pending folders beside the catalog, and
 * is marked offline before it is returned.
 */
#include <system_error>
#include <velmora/app/cloud_cache_dir.hpp>
#include <velmora/app/cloud_key_record.hpp>
#include <velmora/app/offline_space.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/state/backend_opener.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/mirror_store.hpp>
#include <velmora/storage/offline_store.hpp>

namespace velmora::app {

std::expected<CloudSession, std::string> open_offline_space(
    std::shared_ptr<const crypto::LockedKey> user_key, const std::string& account,
    std::shared_ptr<storage::StorageBackend> local_backend) {
    const std::filesystem::path folder = cloud_cache_dir(account);
    std::error_code ignored;
    // The error_code overload does not throw, so a folder that cannot be examined is treated like
    // a missing cache.
    if (!std::filesystem::exists(folder / "catalog", ignored))
        return std::unexpected(
            "Offline e nessuna cache locale per questo account: connettiti almeno una volta "
            "online.");
    auto cache = storage::open_cloud_cache(account, folder);
    if (!cache) return std::unexpected(cache.error());

    state::BackendOpener opener;
    // Copied here because the parameter itself is moved into the new space below.
    opener.local_backend = local_backend;
    // The account's own key when it is not this computer's (kept at the last sign-in).
    if (auto cloud_key = load_cloud_key(account, user_key->view())) {
        // Only this function's pointer changes; without a kept key the one passed in stays in use.
        user_key = std::make_shared<const crypto::LockedKey>(std::move(*cloud_key));
    }
    auto space = engine::new_space(std::move(user_key), std::make_shared<storage::OfflineStore>(),
                                   std::move(local_backend));
    engine::set_space_backend_factory(*space, std::move(opener));
    engine::set_space_mirror_store(*space, std::move(*cache));
    engine::set_space_chunk_cache(*space, folder / "chunks", engine::kChunkCacheBudget);
    engine::set_space_pending_dir(*space, folder / "pending");
    engine::set_space_default_redundancy(*space, 4, 2);
    engine::set_space_offline(*space, true);
    return CloudSession{account, "", std::move(space), nullptr, false};
}

}  // namespace velmora::app
