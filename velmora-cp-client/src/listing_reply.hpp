#pragma once
// The two answers of the chunk and blob store that carry a list, read from the whole body:
// ListResp {"keys": [strings]} and HistoryResp {"versions": [unsigned 64-bit integers]}.
// The body is one JSON value with optional white space around it. An object must hold the
// field once (other members are skipped, whatever their values); an array holds the field's
// value as its only element. A stamp must be written as an unsigned integer (no sign, fraction
// or exponent) that fits 64 bits. Anything else gives nothing: the caller reports it as
// "error decoding response body".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::cp_client {

[[nodiscard]] std::optional<std::vector<std::string>> read_list_reply(
    std::span<const std::uint8_t> body);

[[nodiscard]] std::optional<std::vector<std::uint64_t>> read_history_reply(
    std::span<const std::uint8_t> body);

}  // namespace velmora::cp_client
