#pragma once
// The records of registration, password sign-in and password change: the client's OPAQUE
// messages, the service's answers and the outcome of a sign-in.
//
// Writers give the compact request body (json_writer.hpp); readers take a whole answer body and
// give the record or why it was refused (json_record_reader.hpp). The session token and the
// trusted-device secret are held in locked memory.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <velmora/cp-client/json_error.hpp>
#include <velmora/crypto/locked_text.hpp>

namespace velmora::cp_client {

// Body of "/v1/register/start", "/v1/login/start" and "/v1/password/start": the registration
// or credential request.
struct OpaqueStartReq {
    std::string email;
    std::vector<std::uint8_t> request;
};

// Body of "/v1/register/finish" and "/v1/password/finish".
struct OpaqueUploadReq {
    std::string email;
    std::vector<std::uint8_t> upload;
};

struct LoginFinishReq {
    std::string login_id;  // as LoginStartResp gave it
    std::vector<std::uint8_t> finalization;
    // This computer's trusted-device secret for the account, written as null when it has none.
    std::optional<crypto::LockedText> segreto_dispositivo;
};

// Answer of "/v1/register/start" and "/v1/password/start".
struct RegisterStartResp {
    std::vector<std::uint8_t> response;
};

struct LoginStartResp {
    std::string login_id;
    std::vector<std::uint8_t> response;
};

// A token when the sign-in is complete, a ticket when a second factor is still due; what none
// of them means is the sign-in's decision.
struct LoginFinishResp {
    std::optional<crypto::LockedText> token;
    std::optional<std::string> mfa_ticket;
    std::optional<std::uint64_t> scade_epoch;  // session expiry, Unix seconds
};

[[nodiscard]] JsonResult<std::string> json_email_request(const OpaqueStartReq& record);
[[nodiscard]] JsonResult<std::string> json_email_upload(const OpaqueUploadReq& record);
[[nodiscard]] JsonResult<std::string> json_login_finish(const LoginFinishReq& record);

[[nodiscard]] JsonResult<RegisterStartResp> read_register_start_resp(
    std::span<const std::uint8_t> body);
[[nodiscard]] JsonResult<LoginStartResp> read_login_start_resp(std::span<const std::uint8_t> body);
[[nodiscard]] JsonResult<LoginFinishResp> read_login_finish_resp(
    std::span<const std::uint8_t> body);

}  // namespace velmora::cp_client
