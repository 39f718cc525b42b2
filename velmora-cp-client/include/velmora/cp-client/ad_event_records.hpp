#pragma once
// The body of a promotion event (POST "/v1/ads/event"): which creative, and what happened to
// it. The writer gives the compact request body (json_writer.hpp).

#include <cstdint>
#include <string>
#include <velmora/cp-client/json_error.hpp>

namespace velmora::cp_client {

struct AdEventReq {
    std::uint16_t schema = 1;
    std::string creative_id;
    std::string kind;
};

[[nodiscard]] JsonResult<std::string> json_ad_event(const AdEventReq& record);

}  // namespace velmora::cp_client
