#pragma once
// The cloud disk the version commands act on: the first entry of the cloud space's catalog
// whose name is `name` byte for byte, entries in the disk trash and being purged included.
// The caller holds the session mutex and keeps it across its record-store work, so the space
// handed back is the one signed in for the whole command. The record work goes to the space's
// primary store alone (Space::record_store), never to its mirror.
//
// Failures: "err.cloud.non_connesso" without a cloud session, the catalog load's display
// text, "disco non trovato". A record store's failure reads as the engine shows it:
// "storage: " and the store's text (record_store_error).

#include <expected>
#include <memory>
#include <string>
#include <velmora/app/session.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/state/disk_entry.hpp>
#include <velmora/storage/storage_error.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

struct CloudDisk {
    std::shared_ptr<const engine::Space> space;
    state::DiskEntry entry;
};

[[nodiscard]] std::string cloud_not_connected_error();
[[nodiscard]] std::string record_store_error(storage::StorageError error);

[[nodiscard]] Task<std::expected<CloudDisk, std::string>> find_cloud_disk(
    const app::Session& session, std::string name);

}  // namespace velmora::commands
