#pragma once
// The update check: GET "/v1/versione" on a new control_plane_http_client, without a token,
// under a 5 s time-out, giving the latest and the oldest supported version, the download page
// and the release note, the texts exactly as sent.
//
// A service that cannot be reached or does not answer in time is Offline (service_failure.hpp);
// every other failure is Backend: a status outside 2xx ("stato " + the code and its standard
// reason phrase, "stato 304 Not Modified"; a 401 touches no session cell), a body that broke
// off, or one that is not a VersioneResp ("error decoding response body").
//
// VersioneResp: "ultima", "minima", "url" strings, required; "nota" a string, "" when absent;
// other keys skipped; a repeated key or a value of another type (null included) refuses it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <velmora/cp-client/json_error.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/types/task.hpp>

namespace velmora::cp_client {

struct VersioneResp {
    std::string ultima;
    std::string minima;
    std::string url;
    std::string nota;

    bool operator==(const VersioneResp&) const = default;
};

[[nodiscard]] JsonResult<VersioneResp> read_versione_resp(std::span<const std::uint8_t> body);

// The base address is borrowed until the await completes.
[[nodiscard]] Task<storage::Result<VersioneResp>> fetch_versione(std::string_view base_url);

}  // namespace velmora::cp_client
