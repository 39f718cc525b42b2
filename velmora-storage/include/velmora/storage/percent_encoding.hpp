#pragma once
// Percent-encoding of texts placed into URLs, byte by byte over their UTF-8: the unreserved
// characters of RFC 3986 (ASCII letters, digits, "-", ".", "_", "~") stay, every other byte
// becomes "%" and two upper-case hexadecimal digits.
//
// percent_encode_component: for query values and single path segments ("/" becomes "%2F").
// percent_encode_path: for slash-separated paths, keeping every "/".
// append_percent_encoded: percent_encode_component onto the end of `to`, with no copy of its own
// (for secrets: the caller reserves room for it, at most three bytes a byte).

#include <string>
#include <string_view>

namespace velmora::storage {

[[nodiscard]] std::string percent_encode_component(std::string_view text);

[[nodiscard]] std::string percent_encode_path(std::string_view text);

void append_percent_encoded(std::string& to, std::string_view text);

}  // namespace velmora::storage
