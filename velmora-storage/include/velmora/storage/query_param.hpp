#pragma once
// Reading the query of a request target as a browser sends it ("/?code=4%2F0Ab&state=x").
//
// target_path: the part before the first "?".
// query_param_value: the value of one parameter of the query (the part after the first "?"),
// split at every "&"; a piece without "=" is skipped. The first piece whose key, before
// decoding, is the name byte for byte gives everything after its first "=" (possibly empty,
// possibly holding more "="), decoded as form data: "+" is a blank, "%" and two hexadecimal
// digits that byte (a malformed escape stays as it is), the bytes then read as UTF-8 with
// U+FFFD for each ill-formed sequence. Nothing when no piece matches.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::storage {

[[nodiscard]] std::string_view target_path(std::string_view target);

[[nodiscard]] std::optional<std::string> query_param_value(std::string_view target,
                                                           std::string_view name);

}  // namespace velmora::storage
