#pragma once
// The page's reading of a command's error string, for tests that check what a command answers.
//
// A string that begins with 0x01 "SYS" 0x01 is a system error: the rest is the fault text.
// One that begins with 0x01 "I18N" 0x01 is a user error: the rest is split at every 0x01, the
// first piece is the key and the last the Italian fallback (one and the same piece when there is
// no further 0x01); each piece between is a parameter split at its first "=", and a piece
// without "=" or starting with it is skipped, as the page skips it. Any other string is plain
// text, shown as it stands. Pure functions of their arguments.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::commands::testing {

enum class ErrorForm { System, User, Plain };

struct ParsedParameter {
    std::string name;
    std::string value;

    bool operator==(const ParsedParameter&) const = default;
};

struct ParsedError {
    ErrorForm form = ErrorForm::Plain;
    // A user error's key and parameters in their order; empty for the other forms.
    std::string key;
    std::vector<ParsedParameter> parameters;
    // What the page shows without a dictionary: the fault text, the fallback or the whole string.
    std::string text;

    bool operator==(const ParsedError&) const = default;
};

[[nodiscard]] ParsedError parse_error_string(std::string_view answer);

// Lets GoogleTest show a reading legibly, the bytes 0x01 written as "\x01".
void PrintTo(const ParsedError& error, std::ostream* out);

}  // namespace velmora::commands::testing
