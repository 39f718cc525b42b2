/*
 * Turns the records about snapshots, earlier versions, trash and cleanup into ordered JSON
 * objects. Each overload stands alone, overwrites the value it is given and writes all its keys
 * unconditionally.
 */
#include <nlohmann/json.hpp>
#include <velmora/commands/records/history_records.hpp>

namespace velmora::commands {

void to_json(nlohmann::ordered_json& json, const SnapshotInfo& snapshot) {
    json = {{"seq", snapshot.seq},
            {"label", snapshot.label},
            {"created_at", snapshot.created_at},
            {"auto", snapshot.automatic},
            {"summary", snapshot.summary}};
}

void to_json(nlohmann::ordered_json& json, const SnapshotViewInfo& view) {
    json = {{"drive", view.drive}, {"seq", view.seq}};
}

void to_json(nlohmann::ordered_json& json, const VersionViewInfo& view) {
    json = {{"drive", view.drive}, {"at", view.at}};
}

void to_json(nlohmann::ordered_json& json, const StateVersionInfo& version) {
    // The double braces matter: they make a list holding one pair, hence an object such as
    // {"at":5}. A single pair of braces would give the array ["at",5].
    json = {{"at", version.at}};
}

void to_json(nlohmann::ordered_json& json, const FileVersionInfo& version) {
    json = {{"node", version.node}, {"at", version.at}, {"size", version.size}};
}

void to_json(nlohmann::ordered_json& json, const TrashItemInfo& item) {
    json = {{"id", item.id},
            {"original_path", item.original_path},
            {"kind", item.kind},
            {"deleted_at", item.deleted_at},
            {"size", item.size}};
}

void to_json(nlohmann::ordered_json& json, const TechnicalTrashItem& item) {
    json = {{"id", item.id},
            {"original_path", item.original_path},
            {"reason", item.reason},
            {"size", item.size}};
}

void to_json(nlohmann::ordered_json& json, const GcReport& report) {
    json = {{"chunks_removed", report.chunks_removed},
            {"fragments_removed", report.fragments_removed},
            {"bytes_freed", report.bytes_freed},
            {"nodes_removed", report.nodes_removed}};
}

// With 2 items, 100 bytes and 60 freed, the text is {"items":2,"bytes":100,"freed":60}; freed is
// reported separately and not derived from bytes.
void to_json(nlohmann::ordered_json& json, const ReclaimReport& report) {
    json = {{"items", report.items}, {"bytes", report.bytes}, {"freed", report.freed}};
}

}  // namespace velmora::commands
