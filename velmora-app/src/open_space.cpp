#include <velmora/app/data_folder.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/state/backend_opener.hpp>

namespace velmora::app {

std::shared_ptr<engine::Space> open_space(std::shared_ptr<const crypto::LockedKey> master_key,
                                          std::shared_ptr<storage::BlobStore> store,
                                          std::shared_ptr<storage::StorageBackend> backend) {
    state::BackendOpener opener;
    opener.local_backend = backend;
    auto space = engine::new_space(std::move(master_key), std::move(store), std::move(backend));
    engine::set_space_default_redundancy(*space, 1, 0);
    engine::set_space_backend_factory(*space, std::move(opener));
    engine::set_space_staging_dir(*space, data_dir() / "cache" / "local");
    return space;
}

}  // namespace velmora::app
