#pragma once
// S3Endpoint: the configured service address as requests use it. parse_s3_endpoint takes
// "scheme://host[:port][/path]" (https when no scheme is given); the scheme must be http or
// https, the host is lower-cased and a port equal to the scheme's default is dropped, so the
// Host header that curl sends is exactly the one that is signed. A trailing "/" is dropped from
// the path. User information, a query, a fragment, blanks or control characters are refused
// with a Backend error, so the address cannot carry credentials or change the request line.

#include <string>
#include <string_view>
#include <velmora/storage/result.hpp>

namespace velmora::s3 {

struct S3Endpoint {
    std::string origin;     // "http://127.0.0.1:9000": scheme and authority, no path
    std::string host;       // the Host header value: "127.0.0.1:9000"
    std::string base_path;  // "" or a path without its final "/", placed before the bucket

    bool operator==(const S3Endpoint&) const = default;
};

[[nodiscard]] storage::Result<S3Endpoint> parse_s3_endpoint(std::string_view endpoint);

}  // namespace velmora::s3
