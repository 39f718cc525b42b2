/*
 * Turns an error answer into a comparable reading and prints readings for failed tests. The prefix
 * picks the form; a user error is cut into pieces that are views into the answer, then copied into
 * the result's strings, so a reading may outlive the answer. Printing makes the separator byte
 * visible in every field taken from the answer.
 */
#include <ostream>
#include <utility>
#include <velmora/commands/testing/error_contract.hpp>

namespace velmora::commands::testing {
namespace {

constexpr char kPieceSeparator = '\x01';
// The hex escape ends at the S, which is no hex digit; a tag starting with a digit or with A to F
// would be swallowed by it.
constexpr std::string_view kSystemPrefix = "\x01SYS\x01";
constexpr std::string_view kUserPrefix = "\x01I18N\x01";

// Gives at least one piece, an empty one for empty input, so front() and back() are valid on the
// result.
std::vector<std::string_view> split_pieces(std::string_view rest) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t end = rest.find(kPieceSeparator, start);
        // At the last piece end is npos and the length overshoots; substr cuts it to what remains.
        pieces.push_back(rest.substr(start, end - start));
        if (end == std::string_view::npos) return pieces;
        start = end + 1;
    }
}

ParsedError parse_user_error(std::string_view rest) {
    const std::vector<std::string_view> pieces = split_pieces(rest);
    ParsedError parsed{.form = ErrorForm::User,
                       .key = std::string(pieces.front()),
                       .parameters = {},
                       .text = std::string(pieces.back())};
    for (std::size_t index = 1; index + 1 < pieces.size(); ++index) {
        const std::string_view piece = pieces[index];
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        // Only the first "=" splits: "a=b=c" gives a and b=c, and "a=" is kept with an empty
        // value.
        parsed.parameters.push_back(
            {std::string(piece.substr(0, equals)), std::string(piece.substr(equals + 1))});
    }
    return parsed;
}

void print_visible(std::string_view text, std::ostream& out) {
    for (const char c : text) {
        if (c == kPieceSeparator)
            out << "\\x01";
        else
            out << c;
    }
}

std::string_view form_name(ErrorForm form) {
    switch (form) {
        case ErrorForm::System:
            return "system";
        case ErrorForm::User:
            return "user";
        case ErrorForm::Plain:
            return "plain";
    }
    // A new form needs its case above, since reaching this line is undefined behaviour.
    std::unreachable();
}

}  // namespace

ParsedError parse_error_string(std::string_view answer) {
    if (answer.starts_with(kSystemPrefix))
        return {.form = ErrorForm::System,
                .key = {},
                .parameters = {},
                .text = std::string(answer.substr(kSystemPrefix.size()))};
    if (answer.starts_with(kUserPrefix)) return parse_user_error(answer.substr(kUserPrefix.size()));
    return {.form = ErrorForm::Plain, .key = {}, .parameters = {}, .text = std::string(answer)};
}

void PrintTo(const ParsedError& error, std::ostream* out) {
    *out << form_name(error.form) << " {key \"";
    print_visible(error.key, *out);
    *out << "\", parameters [";
    for (const ParsedParameter& parameter : error.parameters) {
        *out << " \"";
        print_visible(parameter.name, *out);
        *out << "\"=\"";
        print_visible(parameter.value, *out);
        *out << '"';
    }
    *out << " ], text \"";
    print_visible(error.text, *out);
    *out << "\"}";
}

}  // namespace velmora::commands::testing
