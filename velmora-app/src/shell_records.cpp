/*
 * Turns the shell's records into JSON through to_json overloads, which nlohmann finds by
 * argument-dependent lookup when a record is converted. The ordered_json type keeps the keys in
 * the order written here.
 */
#include <nlohmann/json.hpp>
#include <velmora/app/json_optional.hpp>
#include <velmora/app/shell_records.hpp>

namespace velmora::app {

// Keys are spelled out apart from the members: renaming a member leaves the JSON as it was, while
// editing a key changes what the receiver has to read.
void to_json(nlohmann::ordered_json& json, const OperazioneInfo& operation) {
    json = {{"space", operation.space},
            {"name", operation.name},
            {"chiave", operation.chiave},
            {"tipo", operation.tipo},
            {"fatti", operation.fatti},
            {"totale", operation.totale},
            {"interrompibile", operation.interrompibile},
            {"provider", operation.provider},
            {"ruolo", operation.ruolo}};
}

void to_json(nlohmann::ordered_json& json, const OpenFileInfo& file) {
    json = {{"nome", file.nome},
            {"fermo_da_secondi", file.fermo_da_secondi},
            {"nato_in_sessione", file.nato_in_sessione}};
}

void to_json(nlohmann::ordered_json& json, const UnstoredDisk& disk) {
    json = {{"disco", disk.disco}, {"errore", disk.errore}, {"persi", disk.persi}};
}

// Gives one info per file in the same order, and an empty list for none. The three values are
// matched by position, so they must follow the order of OpenFileInfo's fields.
std::vector<OpenFileInfo> open_file_infos(const std::vector<fs::OpenForWriting>& files) {
    std::vector<OpenFileInfo> infos;
    infos.reserve(files.size());
    for (const auto& file : files)
        infos.push_back({file.path, file.since_last_write, file.created_here});
    return infos;
}

void to_json(nlohmann::ordered_json& json, const LockWarning& warning) {
    json = {{"file", warning.file}, {"secondi", warning.secondi}};
}

void to_json(nlohmann::ordered_json& json, const OfflinePinRequest& request) {
    json = {{"space", request.space},
            {"name", request.name},
            {"path", request.path},
            {"pinned", request.pinned}};
}

void to_json(nlohmann::ordered_json& json, const FileVersionsRequest& request) {
    json = {{"space", request.space}, {"name", request.name}, {"path", request.path}};
}

// Paths travel as one array per disk: x and y on cloud disk A give
// {"space":"cloud","name":"A","radici":["x","y"]}.
void to_json(nlohmann::ordered_json& json, const ExportRequestPayload& payload) {
    json = {{"space", payload.space}, {"name", payload.name}, {"radici", payload.radici}};
}

}  // namespace velmora::app
