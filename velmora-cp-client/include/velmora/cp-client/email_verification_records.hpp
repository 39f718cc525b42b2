#pragma once
// The records of e-mail verification: asking for a code, confirming it, and the account's
// verified mark. Writers give the compact request body (json_writer.hpp); the reader takes a
// whole answer body and gives the record or why it was refused (json_record_reader.hpp).

#include <cstdint>
#include <span>
#include <string>
#include <velmora/cp-client/json_error.hpp>

namespace velmora::cp_client {

// Body of "/v1/verify/request".
struct VerifyRequestReq {
    std::string email;
};

// Body of "/v1/verify/confirm": the code the user typed.
struct VerifyConfirmReq {
    std::string code;
};

// Answer of "/v1/verify/status".
struct VerifyStatusResp {
    bool verified = false;
};

[[nodiscard]] JsonResult<std::string> json_email(const VerifyRequestReq& record);
[[nodiscard]] JsonResult<std::string> json_code(const VerifyConfirmReq& record);

[[nodiscard]] JsonResult<VerifyStatusResp> read_verify_status_resp(
    std::span<const std::uint8_t> body);

}  // namespace velmora::cp_client
