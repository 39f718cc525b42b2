#pragma once
// The records the disk commands answer, and DiskListEntry, one disk of the disk list. Each is
// a plain value whose fields are declared in the order of its JSON keys; to_json writes every
// key, an absent optional as null and a list as an array, so `nlohmann::ordered_json(record)`
// is the record's value and an absent record (std::optional, app/json_optional.hpp) is null.
//
// OpenFileInfo, inside OpenFilesState, is velmora-app's (shell_records.hpp), as the shell sends
// it too.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>
#include <velmora/app/json_optional.hpp>
#include <velmora/app/shell_records.hpp>

namespace velmora::commands {

// A disk's pending move.
struct DiskMoveInfo {
    std::string tipo;
    std::optional<std::string> provider;
    std::uint64_t da_copiare = 0;
    std::uint64_t iniziato = 0;
};
void to_json(nlohmann::ordered_json& json, const DiskMoveInfo& move);

// One point of a disk's size history.
struct SizePoint {
    std::uint64_t at = 0;
    std::uint64_t bytes = 0;
    std::uint64_t seq = 0;
    std::string kind;
    std::string title;
};
void to_json(nlohmann::ordered_json& json, const SizePoint& point);

struct CacheStats {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    std::uint64_t pinned_bytes = 0;
    std::uint64_t cap = 0;
};
void to_json(nlohmann::ordered_json& json, const CacheStats& stats);

struct UploadStatus {
    std::uint64_t pending = 0;
    bool closing = false;
    std::uint64_t kbps = 0;
    std::optional<std::string> errore;  // why the storage refuses the uploads, while it does
    std::uint64_t non_salvati = 0;      // refused files held in memory only, lost at the close
    // The live disk's figures, as the disk list gives them (saved or not yet).
    std::uint64_t files = 0;
    std::uint64_t dirs = 0;
    std::uint64_t logical_bytes = 0;
    std::uint64_t physical_bytes = 0;
};
void to_json(nlohmann::ordered_json& json, const UploadStatus& status);

struct PendingInfo {
    bool has_pending = false;
    std::uint64_t files = 0;
    std::uint64_t chunks = 0;
};
void to_json(nlohmann::ordered_json& json, const PendingInfo& pending);

struct DiskSizeInfo {
    std::optional<std::uint64_t> dimensione;
    std::uint64_t occupato = 0;
    std::optional<std::uint64_t> libero_supporto;
};
void to_json(nlohmann::ordered_json& json, const DiskSizeInfo& size);

struct DiskCheckReport {
    std::uint64_t recuperati = 0;
    std::vector<std::string> file_incompleti;
    std::vector<std::string> orfani_residui;
    std::uint64_t chunk_liberati = 0;
    std::uint64_t spazio_liberato = 0;
};
void to_json(nlohmann::ordered_json& json, const DiskCheckReport& report);

struct UnblockReport {
    std::vector<std::string> file_rimossi;
    std::uint64_t blocchi = 0;
};
void to_json(nlohmann::ordered_json& json, const UnblockReport& report);

struct TrashedDiskInfo {
    std::string name;
    std::string id;
    std::uint64_t deleted_at = 0;
    bool is_byo = false;
    std::uint64_t retention_secs = 0;
};
void to_json(nlohmann::ordered_json& json, const TrashedDiskInfo& disk);

struct OpenFilesState {
    std::vector<app::OpenFileInfo> aperti;
    bool scrivendo = false;
};
void to_json(nlohmann::ordered_json& json, const OpenFilesState& files);

struct DiskListEntry {
    std::string id;  // 32 lower-case hexadecimal digits
    std::string name;
    std::optional<std::string> description;
    std::uint64_t files = 0;
    std::uint64_t dirs = 0;
    std::uint64_t logical_bytes = 0;
    std::uint64_t physical_bytes = 0;
    std::optional<std::uint64_t> dimensione;
    std::optional<std::string> mounted_on;
    bool closing = false;
    bool needs_reauth = false;
    bool formato_da_convertire = false;
    bool is_byo = false;
    std::optional<std::string> byo_provider;
    std::string space;
    std::vector<SizePoint> size_history;
    bool damaged = false;
    bool reclaiming = false;
    std::uint64_t reclaiming_done = 0;
    std::uint64_t reclaiming_total = 0;
    std::optional<DiskMoveInfo> spostamento;
    std::optional<std::string> operazione;
    std::uint64_t operazione_fatti = 0;
    std::uint64_t operazione_totale = 0;
    // A mounted (or closing) disk's storage refusing its uploads: the storage's text.
    std::optional<std::string> errore_upload;
};
void to_json(nlohmann::ordered_json& json, const DiskListEntry& entry);

}  // namespace velmora::commands
