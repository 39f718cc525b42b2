#pragma once
// How the page names the storages of a disk: each back end by its display name ("S3",
// "WebDAV", "Dropbox", "Google Drive", "OneDrive"; the local store and the account service's
// store have none), and a disk's storages as those names sorted by bytes, without repeats,
// joined by " + ". Pure.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <velmora/state/disk_entry.hpp>
#include <velmora/storage/backend_config.hpp>

namespace velmora::app {

[[nodiscard]] std::vector<std::string> backend_display_names(
    std::span<const storage::BackendConfig> backends);

// None when no back end has a display name.
[[nodiscard]] std::optional<std::string> describe_storages(
    std::span<const storage::BackendConfig> backends);

// For each entry with a description: its disk id text (32 hexadecimal digits) to it.
[[nodiscard]] std::map<std::string, std::string> storage_label_for_list(
    std::span<const state::DiskEntry> entries);

}  // namespace velmora::app
