/*
 * Turns the records about storage choices, free space, copies and packages into ordered JSON
 * objects for the page side. The overloads share no state, and each sets every key of its object
 * from the member of the same name. Units and formatting are left to the reader, as values pass
 * through unchanged.
 */
#include <nlohmann/json.hpp>
#include <velmora/commands/records/storage_records.hpp>

namespace velmora::commands {

void to_json(nlohmann::ordered_json& json, const StorageChoice& choice) {
    json = {{"id", choice.id},
            {"tipo", choice.tipo},
            {"provider", choice.provider},
            {"space", choice.space}};
}

void to_json(nlohmann::ordered_json& json, const StorageFreeSpace& space) {
    json = {{"id", space.id}, {"libero", space.libero}};
}

// Same shape as StorageFreeSpace but keyed by dove instead of id, so a reader cannot treat the two
// alike.
void to_json(nlohmann::ordered_json& json, const DestinationSpace& space) {
    json = {{"dove", space.dove}, {"libero", space.libero}};
}

void to_json(nlohmann::ordered_json& json, const AccountLabel& label) {
    json = {{"account_label", label.account_label}};
}

// Partial outcomes travel in the same object as full ones: interrotto, non_letti and mancanti are
// present on each result, so a reader has to look at them before treating the copy as complete.
void to_json(nlohmann::ordered_json& json, const CopyResult& result) {
    json = {{"copiati", result.copiati},
            {"byte", result.byte},
            {"gia_a_destinazione", result.gia_a_destinazione},
            {"non_letti", result.non_letti},
            {"interrotto", result.interrotto},
            {"mancanti", result.mancanti},
            {"pronto", result.pronto},
            {"sorgente_tipo", result.sorgente_tipo},
            {"sorgente_provider", result.sorgente_provider}};
}

void to_json(nlohmann::ordered_json& json, const PackageExportResult& result) {
    json = {{"chunk", result.chunk},
            {"byte", result.byte},
            {"mancanti", result.mancanti},
            {"percorso", result.percorso},
            {"da_cache", result.da_cache}};
}

void to_json(nlohmann::ordered_json& json, const PackageImportResult& result) {
    json = {{"nome", result.nome}, {"chunk", result.chunk}, {"byte", result.byte}};
}

void to_json(nlohmann::ordered_json& json, const PackagePeek& peek) {
    json = {{"nome", peek.nome},
            {"descrizione", peek.descrizione},
            {"chunk", peek.chunk},
            {"byte", peek.byte},
            {"dimensione", peek.dimensione},
            {"esportato_il", peek.esportato_il}};
}

}  // namespace velmora::commands
