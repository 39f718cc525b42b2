#pragma once
// basic_authorization: the value of the "Authorization" header of HTTP Basic authentication,
// "Basic " and the padded standard Base64 of "user:password". The value is a credential: it
// goes into request headers only, never into an id, an error text or a log line.

#include <string>
#include <string_view>

namespace velmora::webdav {

[[nodiscard]] std::string basic_authorization(std::string_view username, std::string_view password);

}  // namespace velmora::webdav
