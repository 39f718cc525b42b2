#pragma once
// The records of the account's passkeys: adding one (the WebAuthn creation options and the new
// credential, both carried unchanged) and the list of passkeys with the account's two-step
// policy.
//
// The writer gives the compact request body (json_writer.hpp); readers take a whole answer body
// and give the record or why it was refused (json_record_reader.hpp). One bad PasskeyInfo
// refuses the whole list, and the answer with it.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>
#include <velmora/cp-client/json_reader.hpp>
#include <velmora/cp-client/mfa_policy_records.hpp>

namespace velmora::cp_client {

// Answer of POST "/v1/mfa/passkey/register/start".
struct PasskeyRegisterStartResp {
    nlohmann::json sfida;  // the WebAuthn creation options, any JSON value
};

struct PasskeyRegisterFinishReq {
    std::string nome;  // the name the user gave the passkey
    nlohmann::json credenziale;
};

struct PasskeyInfo {
    std::string id;  // the `id` query value of its removal
    std::string nome;
    std::uint64_t creata = 0;  // Unix seconds

    bool operator==(const PasskeyInfo&) const = default;
};

// Answer of GET "/v1/mfa/passkeys".
struct PasskeysResp {
    std::vector<PasskeyInfo> passkey;
    MfaPolicy politica = MfaPolicy::Sempre;
};

[[nodiscard]] JsonResult<std::string> json_passkey_add(const PasskeyRegisterFinishReq& record);

[[nodiscard]] JsonResult<PasskeyRegisterStartResp> read_passkey_register_start_resp(
    std::span<const std::uint8_t> body);
[[nodiscard]] JsonResult<PasskeysResp> read_passkeys_resp(std::span<const std::uint8_t> body);
[[nodiscard]] JsonResult<std::vector<PasskeyInfo>> read_passkey_list(JsonCursor& in);
[[nodiscard]] JsonResult<PasskeyInfo> read_passkey_info(JsonCursor& in);

}  // namespace velmora::cp_client
