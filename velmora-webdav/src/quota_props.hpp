#pragma once
// read_quota_props: the RFC 4331 quota properties of a PROPFIND answer. "quota-used-bytes"
// and "quota-available-bytes" are read wherever they stand (the last one read wins) as
// unsigned 64-bit decimals with an optional "+"; any other text leaves the value absent, as
// does an empty element. total is their sum when both are present and it fits in 64 bits.
// Never fails: a damaged answer gives what was read before the damage.

#include <string_view>
#include <velmora/storage/quota_info.hpp>

namespace velmora::webdav {

[[nodiscard]] storage::QuotaInfo read_quota_props(std::string_view text);

}  // namespace velmora::webdav
