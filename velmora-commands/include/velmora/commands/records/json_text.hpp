#pragma once
// The text a record is sent as. Every command answer and event payload is a JSON value written
// compact (no white space), its strings as UTF-8 with only JSON's own escapes: the quotation
// mark, the backslash, \b \t \n \f \r, and \u00xx (lower-case hexadecimal) for any other
// control character below 0x20; the slash and non-ASCII letters as they are. A byte sequence
// that is not valid UTF-8 is written as U+FFFD rather than refusing the value. Numbers are
// written in full decimal digits.
//
// These are the rules the bridge applies to every frame it sends; record_text gives the same
// text for one value alone.

#include <nlohmann/json.hpp>
#include <string>

namespace velmora::commands {

[[nodiscard]] std::string record_text(const nlohmann::ordered_json& value);

}  // namespace velmora::commands
