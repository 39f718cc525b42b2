#pragma once
// redact_for_log: the form of a text that may go into an always-written log line. Back-end ids
// and error texts can carry URLs, and a URL can carry a password (user:pass@host) or a token
// in its query. Every URL ("scheme://...") in the text loses its user information and
// everything from its "?" on; the rest of the text is kept as it is. A URL ends at the first
// character that a URL cannot hold unescaped (space, quotes, "<", ">", "|", non-ASCII...).
// A pure function, callable from any thread.

#include <string>
#include <string_view>

namespace velmora::storage {

[[nodiscard]] std::string redact_for_log(std::string_view text);

}  // namespace velmora::storage
