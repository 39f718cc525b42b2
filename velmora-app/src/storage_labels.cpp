/*
 * Builds the short texts that tell which storages a disk uses. Each backend's type gives a display
 * name or none, describe_storages joins the names of one disk, and storage_label_for_list does so
 * for a list, keyed by the disk's id.
 */
#include <velmora/app/command_texts.hpp>
#include <velmora/app/storage_labels.hpp>
#include <velmora/state/disk_id_text.hpp>

namespace velmora::app {
namespace {

// One overload per configuration type, as std::visit must be able to call it for every
// alternative. Local and Server give no name, so a disk with only these has no label.
struct DisplayName {
    std::optional<std::string> operator()(const storage::config::Local&) const { return {}; }
    std::optional<std::string> operator()(const storage::config::Server&) const { return {}; }
    std::optional<std::string> operator()(const storage::config::S3&) const { return "S3"; }
    std::optional<std::string> operator()(const storage::config::WebDav&) const { return "WebDAV"; }
    std::optional<std::string> operator()(const storage::config::Dropbox&) const {
        return "Dropbox";
    }
    std::optional<std::string> operator()(const storage::config::Gdrive&) const {
        return "Google Drive";
    }
    std::optional<std::string> operator()(const storage::config::OneDrive&) const {
        return "OneDrive";
    }
};

}  // namespace

std::vector<std::string> backend_display_names(std::span<const storage::BackendConfig> backends) {
    std::vector<std::string> names;
    for (const storage::BackendConfig& backend : backends) {
        if (auto name = std::visit(DisplayName{}, backend)) names.push_back(std::move(*name));
    }
    return names;
}

std::optional<std::string> describe_storages(std::span<const storage::BackendConfig> backends) {
    const std::vector<std::string> names = sorted_unique(backend_display_names(backends));
    // Guards front() below. Names "Dropbox" and "S3" become "Dropbox + S3", and a single name
    // stays without a separator.
    if (names.empty()) return std::nullopt;
    std::string text = names.front();
    for (std::size_t i = 1; i < names.size(); ++i) text += " + " + names[i];
    return text;
}

// Disks without a label are left out of the map, not given an empty text. If an id comes twice,
// the last entry with a label wins.
std::map<std::string, std::string> storage_label_for_list(
    std::span<const state::DiskEntry> entries) {
    std::map<std::string, std::string> labels;
    for (const state::DiskEntry& entry : entries) {
        if (auto text = describe_storages(entry.backends))
            labels.insert_or_assign(state::disk_id_text(entry.id), std::move(*text));
    }
    return labels;
}

}  // namespace velmora::app
