#pragma once
// The records of a passkey assertion, for the second factor of a sign-in and for the step-up of
// a signed-in user: the ticket that opens it, the WebAuthn request options and assertion carried
// unchanged, and the session it ends with.
//
// Writers give the compact request body (json_writer.hpp); readers take a whole answer body and
// give the record or why it was refused (json_record_reader.hpp). The session token and the
// trusted-device secret are held in locked memory.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <velmora/cp-client/json_error.hpp>
#include <velmora/crypto/locked_text.hpp>

namespace velmora::cp_client {

// Body of "/v1/mfa/assert/start": the sign-in's mfa_ticket, or none for a step-up (written
// exactly {"ticket":null}).
struct MfaAssertStartReq {
    std::optional<std::string> ticket;
};

struct MfaAssertFinishReq {
    std::string ticket;  // as MfaAssertStartResp gave it
    nlohmann::json asserzione;
    std::string nome_dispositivo;  // this computer's name
};

struct MfaAssertStartResp {
    std::string ticket;
    nlohmann::json sfida;  // the WebAuthn request options, any JSON value
};

// The array form holds token, segreto_dispositivo, scade_epoch, in that order.
struct MfaAssertFinishResp {
    std::optional<crypto::LockedText> token;
    std::optional<crypto::LockedText> segreto_dispositivo;  // this computer's new trust
    std::optional<std::uint64_t> scade_epoch;               // session expiry, Unix seconds
};

[[nodiscard]] JsonResult<std::string> json_ticket(const MfaAssertStartReq& record);
[[nodiscard]] JsonResult<std::string> json_mfa_assert_finish(const MfaAssertFinishReq& record);

[[nodiscard]] JsonResult<MfaAssertStartResp> read_mfa_assert_start_resp(
    std::span<const std::uint8_t> body);
[[nodiscard]] JsonResult<MfaAssertFinishResp> read_mfa_assert_finish_resp(
    std::span<const std::uint8_t> body);

}  // namespace velmora::cp_client
