#pragma once
// The records of snapshots, past versions and the trash. Each is a plain value whose fields are
// declared in the order of its JSON keys; to_json writes every key, an absent optional as null
// and a list as an array, so `nlohmann::ordered_json(record)` is the record's value and an
// absent record (std::optional, app/json_optional.hpp) is null.
//
// Two records are other libraries' and written by them: VersionSummary, with its ChangeGroup
// and RenameGroup (velmora-state, version_summary_json.hpp; a rename is the array [old path,
// new path, content changed]), which SnapshotInfo holds; and TextPreview (velmora-app,
// command_texts.hpp).

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>
#include <velmora/app/command_texts.hpp>
#include <velmora/app/json_optional.hpp>
#include <velmora/state/version_summary.hpp>
#include <velmora/state/version_summary_json.hpp>

namespace velmora::commands {

struct SnapshotInfo {
    std::uint64_t seq = 0;
    std::string label;
    std::uint64_t created_at = 0;
    bool automatic = false;  // the key "auto"
    state::VersionSummary summary;
};
void to_json(nlohmann::ordered_json& json, const SnapshotInfo& snapshot);

struct SnapshotViewInfo {
    std::string drive;
    std::uint64_t seq = 0;
};
void to_json(nlohmann::ordered_json& json, const SnapshotViewInfo& view);

struct VersionViewInfo {
    std::string drive;
    std::uint64_t at = 0;
};
void to_json(nlohmann::ordered_json& json, const VersionViewInfo& view);

struct StateVersionInfo {
    std::uint64_t at = 0;
};
void to_json(nlohmann::ordered_json& json, const StateVersionInfo& version);

struct FileVersionInfo {
    std::string node;
    std::uint64_t at = 0;
    std::uint64_t size = 0;
};
void to_json(nlohmann::ordered_json& json, const FileVersionInfo& version);

struct TrashItemInfo {
    std::string id;
    std::string original_path;
    std::string kind;
    std::uint64_t deleted_at = 0;
    std::uint64_t size = 0;
};
void to_json(nlohmann::ordered_json& json, const TrashItemInfo& item);

struct TechnicalTrashItem {
    std::string id;
    std::string original_path;
    std::string reason;
    std::uint64_t size = 0;
};
void to_json(nlohmann::ordered_json& json, const TechnicalTrashItem& item);

struct GcReport {
    std::uint64_t chunks_removed = 0;
    std::uint64_t fragments_removed = 0;
    std::uint64_t bytes_freed = 0;
    std::uint64_t nodes_removed = 0;
};
void to_json(nlohmann::ordered_json& json, const GcReport& report);

struct ReclaimReport {
    std::vector<TechnicalTrashItem> items;
    std::uint64_t bytes = 0;
    std::optional<GcReport> freed;
};
void to_json(nlohmann::ordered_json& json, const ReclaimReport& report);

}  // namespace velmora::commands
