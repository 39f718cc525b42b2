#pragma once
// HttpResponse: the final reply to one request, whatever its status (1xx interim replies are
// not kept). A 3xx is a reply like any other: redirects are never followed. The reason phrase
// is kept as the server sent it, which may differ from the standard one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/storage/http_header.hpp>

namespace velmora::storage {

struct HttpResponse {
    std::uint16_t status = 0;
    std::vector<HttpHeader> headers;  // in the order received
    std::vector<std::uint8_t> body;   // empty for HEAD
    std::string reason = {};          // as on the status line, "" when the server sent none
    std::size_t body_written = 0;     // what went into the request's body_into

    // The first header of that name, compared case-insensitively.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const {
        return find_header(headers, name);
    }
    // The body's bytes seen as text (not checked for UTF-8).
    [[nodiscard]] std::string_view body_text() const {
        return {reinterpret_cast<const char*>(body.data()), body.size()};
    }
};

}  // namespace velmora::storage
