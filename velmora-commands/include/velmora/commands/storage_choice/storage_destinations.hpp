#pragma once
// The storages a disk may be moved to or imported onto: the choices offered to the page and the
// resolution of the one the page sends back. Nothing here changes any state or sends anything
// on the network (back ends are opened only to learn their ids); no text made here holds a
// credential.
//
// storage_choices: for each disk in the given order that lists back ends of its own, the ids of
// those back ends (engine::space_backend_ids) in the disk's order, each as
// {id, "byo", the disk's storage label (describe_storages) or null, space name}; an id already
// listed or already found is passed over, and so is a disk whose back ends do not open.
//
// account_cloud_storages: under the session lock, for each provider whose account is linked in
// the session, in the order Dropbox, Google Drive, OneDrive, the entry
// {"pending:{kind}", "byo", display name, "cloud"}, unless a listed entry has that display
// name as its `provider` (a label joining two names blocks neither).
//
// destination_storage resolves the id the page chose, the first rule that applies deciding:
//   1. an id of the attached-storages table: that description alone, 1 data + 0 parity;
//   2. "pending:" and "dropbox", "gdrive" or "onedrive": that provider's account as
//      require_oauth_account maps it under the session lock, 1 + 0, or its user error; any
//      other kind fails with "err.supporto.sconosciuto";
//   3. "local": no back ends (the space's default store) and the space's default redundancy;
//   4. otherwise the first live catalog entry (neither in the disk trash nor being purged)
//      with back ends of its own among whose ids it is: a copy of its whole list with its
//      redundancy. A disk whose back ends do not open is passed over; when no later one
//      matches, the lookup fails with that disk's error text, since the id may be its.
//      A catalog that does not load fails with its error text, no match with the plain
//      "supporto di destinazione sconosciuto".
// The table's lock is released before the session lock is taken; no disk lock is taken.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/records/storage_records.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/state/disk_entry.hpp>
#include <velmora/storage/backend_config.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

struct DestinationBackends {
    // Empty for the space's own default store.
    std::vector<storage::BackendConfig> backends;
    std::uint8_t data = 0;
    std::uint8_t parity = 0;

    bool operator==(const DestinationBackends&) const = default;
};

[[nodiscard]] std::vector<StorageChoice> storage_choices(const engine::Space& space,
                                                         std::span<const state::DiskEntry> disks,
                                                         std::string_view space_name,
                                                         std::span<const StorageChoice> listed);

// `listed` must outlive the task.
[[nodiscard]] Task<std::vector<StorageChoice>> account_cloud_storages(
    app::AppState& state, std::span<const StorageChoice> listed);

// The error is a user error (app/user_error.hpp) or a plain text.
[[nodiscard]] Task<std::expected<DestinationBackends, std::string>> destination_storage(
    std::string id, app::AppState& state, std::shared_ptr<const engine::Space> space);

}  // namespace velmora::commands
