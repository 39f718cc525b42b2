/*
 * Looks a disk up by name in the catalog of the signed-in cloud space, and words the errors that
 * the version commands share. The result carries the space along with the entry, so a caller goes
 * on with the space the entry came from.
 */
#include "cloud_disk_lookup.hpp"

#include <velmora/app/user_error.hpp>
#include <velmora/state/disk_catalog.hpp>

namespace velmora::commands {

std::string cloud_not_connected_error() {
    return app::i18n_error("err.cloud.non_connesso", {}, "Non connesso a un account Velmora.");
}

std::string record_store_error(storage::StorageError error) {
    return state::CoreError::from_storage(std::move(error)).message();
}

Task<std::expected<CloudDisk, std::string>> find_cloud_disk(const app::Session& session,
                                                            std::string name) {
    if (!session.cloud || !session.cloud->space)
        co_return std::unexpected(cloud_not_connected_error());
    std::shared_ptr<const engine::Space> space = session.cloud->space;
    auto entries = co_await state::load_disk_catalog(space->records());
    if (!entries) co_return std::unexpected(entries.error().message());
    for (state::DiskEntry& entry : *entries) {
        // Both moves are sound inside the loop because the return ends it at the first match.
        if (entry.name == name) co_return CloudDisk{std::move(space), std::move(entry)};
    }
    co_return std::unexpected(state::CoreError(state::CoreError::Kind::DiskNotFound).message());
}

}  // namespace velmora::commands
