/*
 * Assembles local spaces: the four-argument open_space creates the space and attaches its
 * redundancy, backend factory and staging folder, while the other entry points choose which
 * staging folder to pass. A session without a space_dir stages in the application's data folder;
 * one with a space_dir stages inside it.
 */
#include <velmora/app/data_folder.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/app/staged_chunks_move.hpp>
#include <velmora/state/backend_opener.hpp>
#include <velmora/state/local_space_entries.hpp>

namespace velmora::app {

std::shared_ptr<engine::Space> open_space(std::shared_ptr<const crypto::LockedKey> master_key,
                                          std::shared_ptr<storage::BlobStore> store,
                                          std::shared_ptr<storage::StorageBackend> backend,
                                          std::filesystem::path staging_root) {
    state::BackendOpener opener;
    // The opener shares the backend with the space, so it is copied before the move below.
    opener.local_backend = backend;
    auto space = engine::new_space(std::move(master_key), std::move(store), std::move(backend));
    engine::set_space_default_redundancy(*space, 1, 0);
    engine::set_space_backend_factory(*space, std::move(opener));
    engine::set_space_staging_dir(*space, std::move(staging_root));
    return space;
}

std::shared_ptr<engine::Space> open_space(std::shared_ptr<const crypto::LockedKey> master_key,
                                          std::shared_ptr<storage::BlobStore> store,
                                          std::shared_ptr<storage::StorageBackend> backend) {
    return open_space(std::move(master_key), std::move(store), std::move(backend),
                      application_staging_root());
}

std::shared_ptr<engine::Space> open_local_space(const Session& session) {
    if (session.space_dir.empty())
        return open_space(session.user_key, session.local_store, session.local_backend);
    const std::filesystem::path staging_root = session.space_dir / state::kStagedChunksFolder;
    // Moving comes before opening, so chunks already staged in the application's folder are in
    // place when the space starts using its own.
    move_staged_chunks(application_staging_root(), staging_root);
    return open_space(session.user_key, session.local_store, session.local_backend, staging_root);
}

std::filesystem::path application_staging_root() {
    // Also the source that open_local_space moves chunks from, so changing it would leave chunks
    // already staged here behind.
    return data_dir() / "cache" / "local";
}

}  // namespace velmora::app
