#pragma once
// HttpHeader: one header line of a request or a reply, name and value as written on the wire.
// find_header looks a name up the way HTTP compares names: ASCII case-insensitively, the first
// match winning.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::storage {

struct HttpHeader {
    std::string name;
    std::string value;

    bool operator==(const HttpHeader&) const = default;
};

[[nodiscard]] std::optional<std::string_view> find_header(std::span<const HttpHeader> headers,
                                                          std::string_view name);

}  // namespace velmora::storage
