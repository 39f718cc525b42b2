/*
 * Turns the account, security and settings records into JSON for the page side. The library finds
 * these overloads by argument-dependent lookup, so they have to stay in the namespace of their
 * records. Keys are spelled as the members are, Italian or English, and keep the order written
 * here because the JSON type is ordered.
 */
#include <nlohmann/json.hpp>
#include <velmora/commands/records/account_records.hpp>

namespace velmora::commands {

void to_json(nlohmann::ordered_json& json, const SessionState& session) {
    json = {{"scaduta", session.scaduta}, {"scade_epoch", session.scade_epoch}};
}

void to_json(nlohmann::ordered_json& json, const Capabilities& capabilities) {
    json = {{"cloud_velmora", capabilities.cloud_velmora},
            {"beta", capabilities.beta},
            {"diagnostica", capabilities.diagnostica}};
}

void to_json(nlohmann::ordered_json& json, const AppInfo& info) {
    json = {{"versione", info.versione}, {"commit", info.commit}, {"beta", info.beta}};
}

void to_json(nlohmann::ordered_json& json, const VerboseLogState& log) {
    json = {{"attivo", log.attivo}, {"byte", log.byte}};
}

void to_json(nlohmann::ordered_json& json, const CloudStatus& status) {
    json = {{"connected", status.connected}, {"email", status.email}, {"online", status.online}};
    // The key is left out when there is no error, rather than written as null, so a reader has to
    // test for its presence.
    if (status.errore) json["errore"] = *status.errore;
}

// A positional array, not an object: readers go by index, so reordering or inserting a value
// breaks them.
void to_json(nlohmann::ordered_json& json, const PasskeyEntry& passkey) {
    json = nlohmann::ordered_json::array({passkey.id, passkey.name, passkey.created_at});
}

void to_json(nlohmann::ordered_json& json, const TrustedDeviceEntry& device) {
    json = nlohmann::ordered_json::array(
        {device.id, device.name, device.created_at, device.expires_at});
    // The fifth element appears only for this computer. Other devices give four elements, never a
    // trailing false, so readers must check the length.
    if (device.this_computer) json.push_back(true);
}

void to_json(nlohmann::ordered_json& json, const SecurityState& security) {
    json = {{"disponibile", security.disponibile},
            {"passkey", security.passkey},
            {"politica", security.politica},
            {"dispositivi", security.dispositivi}};
}

void to_json(nlohmann::ordered_json& json, const UpdateNotice& notice) {
    json = {{"stato", notice.stato},
            {"versione", notice.versione},
            {"url", notice.url},
            {"nota", notice.nota}};
}

void to_json(nlohmann::ordered_json& json, const SnapshotSettings& settings) {
    json = {{"global", settings.global}, {"builtin", settings.builtin}};
}

}  // namespace velmora::commands
