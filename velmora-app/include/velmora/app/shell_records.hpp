#pragma once
// The records velmora-app sends to the page itself: the listing of running operations and the
// payloads of its events. Each is a plain value whose fields are declared in the order of its
// JSON keys; to_json writes every key, an absent optional as null and a list as an array, so
// `nlohmann::ordered_json(record)` is the record's JSON value. The events:
//
//   "lock-file-aperti"     LockWarning
//   "quit-file-aperti"     the bare list of OpenFileInfo, [] for none
//   "quit-non-salvato"     the bare list of UnstoredDisk
//   "offline-pin-request"  OfflinePinRequest
//   "open-file-versions"   FileVersionsRequest
//   "export-request"       ExportRequestPayload
//
// OperazioneInfo is one entry of the running-operations table as the page lists it (the table's
// own entry is Operazione, app_state.hpp): its key's space and name, the name without side
// suffixes, and the key's name as it stands as "chiave".

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>
#include <velmora/fs/writer_reports.hpp>

namespace velmora::app {

struct OperazioneInfo {
    std::string space;
    std::string name;
    std::string chiave;
    std::string tipo;
    std::uint64_t fatti = 0;
    std::uint64_t totale = 0;
    bool interrompibile = false;
    std::optional<std::string> provider;
    std::optional<std::string> ruolo;
};
void to_json(nlohmann::ordered_json& json, const OperazioneInfo& operation);

// One file held open for writing.
struct OpenFileInfo {
    std::string nome;
    std::optional<std::uint64_t> fermo_da_secondi;  // none: never written
    bool nato_in_sessione = false;
};
void to_json(nlohmann::ordered_json& json, const OpenFileInfo& file);

// The mount layer's report of open files in the page's form, in the same order.
[[nodiscard]] std::vector<OpenFileInfo> open_file_infos(
    const std::vector<fs::OpenForWriting>& files);

// A mounted disk whose storage refuses its uploads, for "quit-non-salvato": its name, the
// storage's text and whether some of its refused content is held in memory only (lost at exit).
struct UnstoredDisk {
    std::string disco;
    std::string errore;
    bool persi = false;
};
void to_json(nlohmann::ordered_json& json, const UnstoredDisk& disk);

struct LockWarning {
    std::vector<OpenFileInfo> file;
    std::uint64_t secondi = 0;  // the countdown before the lock
};
void to_json(nlohmann::ordered_json& json, const LockWarning& warning);

struct OfflinePinRequest {
    std::string space;
    std::string name;
    std::string path;
    bool pinned = false;
};
void to_json(nlohmann::ordered_json& json, const OfflinePinRequest& request);

struct FileVersionsRequest {
    std::string space;
    std::string name;
    std::string path;
};
void to_json(nlohmann::ordered_json& json, const FileVersionsRequest& request);

struct ExportRequestPayload {
    std::string space;
    std::string name;
    std::vector<std::string> radici;
};
void to_json(nlohmann::ordered_json& json, const ExportRequestPayload& payload);

}  // namespace velmora::app
