#pragma once
// The records of storages, moves, encrypted packages and exports. Each is a plain value whose
// fields are declared in the order of its JSON keys; to_json writes every key, an absent
// optional as null and a list as an array, so `nlohmann::ordered_json(record)` is the record's
// value and an absent record (std::optional, app/json_optional.hpp) is null.
//
// FolderExportResult is the folder export's own result (velmora-transfer, folder_export.hpp),
// written by it.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>
#include <velmora/app/json_optional.hpp>
#include <velmora/transfer/folder_export.hpp>

namespace velmora::commands {

// One storage offered to the page.
struct StorageChoice {
    std::string id;
    std::string tipo;
    std::optional<std::string> provider;
    std::string space;
};
void to_json(nlohmann::ordered_json& json, const StorageChoice& choice);

struct StorageFreeSpace {
    std::string id;
    std::optional<std::uint64_t> libero;
};
void to_json(nlohmann::ordered_json& json, const StorageFreeSpace& space);

struct DestinationSpace {
    std::string dove;
    std::optional<std::uint64_t> libero;
};
void to_json(nlohmann::ordered_json& json, const DestinationSpace& space);

struct AccountLabel {
    std::string account_label;
};
void to_json(nlohmann::ordered_json& json, const AccountLabel& label);

struct CopyResult {
    std::uint64_t copiati = 0;
    std::uint64_t byte = 0;
    std::uint64_t gia_a_destinazione = 0;
    std::uint64_t non_letti = 0;
    bool interrotto = false;
    std::uint64_t mancanti = 0;
    bool pronto = false;
    std::string sorgente_tipo;
    std::optional<std::string> sorgente_provider;
};
void to_json(nlohmann::ordered_json& json, const CopyResult& result);

struct PackageExportResult {
    std::uint64_t chunk = 0;
    std::uint64_t byte = 0;
    std::vector<std::string> mancanti;
    std::string percorso;
    std::uint64_t da_cache = 0;
};
void to_json(nlohmann::ordered_json& json, const PackageExportResult& result);

struct PackageImportResult {
    std::string nome;
    std::uint64_t chunk = 0;
    std::uint64_t byte = 0;
};
void to_json(nlohmann::ordered_json& json, const PackageImportResult& result);

struct PackagePeek {
    std::string nome;
    std::optional<std::string> descrizione;
    std::uint64_t chunk = 0;
    std::uint64_t byte = 0;
    std::optional<std::uint64_t> dimensione;
    std::uint64_t esportato_il = 0;
};
void to_json(nlohmann::ordered_json& json, const PackagePeek& peek);

using FolderExportResult = transfer::ExportFolderResult;

}  // namespace velmora::commands
