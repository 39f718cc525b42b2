#pragma once
// Object keys: texts of segments separated by "/" ("disks/{id}/obj/{hash}", "catalog").
//
// normalize_object_key is the one rule that decides whether a key may name a file under a
// folder root: "/" and "\" both separate segments; a key that is empty or only white space,
// rooted (first non-blank character "/" or "\"), holds ":" or NUL, or has a ".." segment is
// refused; "." and empty segments are dropped and a key left with no segment is refused. The
// answer is the remaining segments joined with "/", so "./account" and "a\\b" come back as
// "account" and "a/b": checks on particular keys must compare the normalised form. The answer
// itself passes the rule (a key that is blank or rooted once its "." segments are dropped, as
// "./ /x", is refused), so normalising it again gives it back unchanged.
//
// quote_key writes a key for an error text: between double quotes, with a backslash before
// '"' and '\' and control characters escaped ("\n", "\t", "\u{1b}").

#include <optional>
#include <string>
#include <string_view>

namespace velmora::storage {

[[nodiscard]] std::optional<std::string> normalize_object_key(std::string_view key);

[[nodiscard]] std::string quote_key(std::string_view key);

}  // namespace velmora::storage
