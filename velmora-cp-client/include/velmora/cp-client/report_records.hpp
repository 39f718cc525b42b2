#pragma once
// The bodies of a diagnostic report (POST "/v1/error-report") and of a feedback vote
// (POST "/v1/feedback"), as the reporting commands fill them. `incident_id` is the same in a
// report and a feedback of one run. Writers give the compact request body (json_writer.hpp).

#include <cstdint>
#include <string>
#include <vector>
#include <velmora/cp-client/json_error.hpp>

namespace velmora::cp_client {

struct DiagReport {
    std::uint16_t schema = 1;  // the record's format version
    std::string app_version;
    std::string os;
    std::string arch;
    std::string build;
    std::uint64_t ts = 0;  // Unix seconds
    std::string install_id;
    std::string incident_id;
    std::string commit;
    std::vector<std::string> lines;
};

struct FeedbackReq {
    std::uint16_t schema = 1;
    std::string app_version;
    std::uint8_t rating = 0;  // the user's vote, 1 to 5
    std::uint64_t ts = 0;
    std::string install_id;
    std::string incident_id;
};

[[nodiscard]] JsonResult<std::string> json_diag_report(const DiagReport& record);
[[nodiscard]] JsonResult<std::string> json_feedback(const FeedbackReq& record);

}  // namespace velmora::cp_client
