/*
 * Opens an account's blob cache in the folder cloud_cache_dir names for it, handing back any
 * failure as text.
 */
#include <velmora/app/cloud_cache_dir.hpp>
#include <velmora/app/cloud_cache_store.hpp>
#include <velmora/storage/local_stores.hpp>

namespace velmora::app {

std::expected<std::shared_ptr<storage::BlobStore>, std::string> open_cloud_cache(
    std::string_view account) {
    return storage::open_cloud_cache(account, cloud_cache_dir(account));
}

}  // namespace velmora::app
