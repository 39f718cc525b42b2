#pragma once
// The records of the account's trusted computers, as GET "/v1/mfa/devices" lists them.
//
// The reader takes a whole answer body and gives the record or why it was refused
// (json_record_reader.hpp). One bad DispositivoInfo refuses the whole list, and the answer
// with it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <velmora/cp-client/json_reader.hpp>

namespace velmora::cp_client {

struct DispositivoInfo {
    std::string id;  // the `id` query value of its revocation
    std::string nome;
    std::uint64_t creato = 0;            // trusted since, Unix seconds
    std::optional<std::uint64_t> scade;  // trusted until; none: no end date
    bool corrente = false;               // the service's mark of the computer that asks

    bool operator==(const DispositivoInfo&) const = default;
};

struct DispositiviResp {
    std::vector<DispositivoInfo> dispositivi;
};

[[nodiscard]] JsonResult<DispositiviResp> read_dispositivi_resp(std::span<const std::uint8_t> body);
[[nodiscard]] JsonResult<std::vector<DispositivoInfo>> read_dispositivo_list(JsonCursor& in);
[[nodiscard]] JsonResult<DispositivoInfo> read_dispositivo_info(JsonCursor& in);

}  // namespace velmora::cp_client
