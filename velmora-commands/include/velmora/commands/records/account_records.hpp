#pragma once
// The records of the account, its security and the application itself. Each is a plain value
// whose fields are declared in the order of its JSON keys; to_json writes every key, an absent
// optional as null and a list as an array, so `nlohmann::ordered_json(record)` is the record's
// value and an absent record (std::optional, app/json_optional.hpp) is null.
//
// The entries of SecurityState's lists are written as arrays, their values at fixed positions:
// a passkey [id, name, created_at], a trusted device [id, name, created_at, expires_at], with
// null in the last place for a device that does not expire.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>
#include <velmora/app/json_optional.hpp>

namespace velmora::commands {

struct SessionState {
    bool scaduta = false;
    std::optional<std::uint64_t> scade_epoch;
};
void to_json(nlohmann::ordered_json& json, const SessionState& session);

struct Capabilities {
    bool cloud_velmora = false;
    bool beta = false;
    bool diagnostica = false;
};
void to_json(nlohmann::ordered_json& json, const Capabilities& capabilities);

struct AppInfo {
    std::string versione;
    std::string commit;
    bool beta = false;
};
void to_json(nlohmann::ordered_json& json, const AppInfo& info);

struct VerboseLogState {
    bool attivo = false;
    std::uint64_t byte = 0;
};
void to_json(nlohmann::ordered_json& json, const VerboseLogState& log);

struct CloudStatus {
    bool connected = false;
    std::optional<std::string> email;
    bool online = false;
    std::optional<std::string> errore{};  // why a linked install's unlock left it local-only
};
void to_json(nlohmann::ordered_json& json, const CloudStatus& status);

struct PasskeyEntry {
    std::string id;
    std::string name;
    std::uint64_t created_at = 0;
};
void to_json(nlohmann::ordered_json& json, const PasskeyEntry& passkey);

// [id, name, since, until or null], and a fifth element true for this computer's own row.
struct TrustedDeviceEntry {
    std::string id;
    std::string name;
    std::uint64_t created_at = 0;
    std::optional<std::uint64_t> expires_at;
    bool this_computer = false;
};
void to_json(nlohmann::ordered_json& json, const TrustedDeviceEntry& device);

struct SecurityState {
    bool disponibile = false;
    std::vector<PasskeyEntry> passkey;
    std::uint8_t politica = 0;
    std::vector<TrustedDeviceEntry> dispositivi;
};
void to_json(nlohmann::ordered_json& json, const SecurityState& security);

struct UpdateNotice {
    std::string stato;
    std::string versione;
    std::string url;
    std::string nota;
};
void to_json(nlohmann::ordered_json& json, const UpdateNotice& notice);

struct SnapshotSettings {
    std::optional<std::uint64_t> global;
    std::uint64_t builtin = 0;
};
void to_json(nlohmann::ordered_json& json, const SnapshotSettings& settings);

}  // namespace velmora::commands
