/*
 * Prepares a line of text for a report by cutting it to a maximum length and replacing words that
 * look personal with a fixed marker. Clipping comes first, then quoted names are blanked, and last
 * the remaining text is split at white space and each word is judged on its own. Quotes must go
 * before the split, because a quoted name may contain spaces and its pieces would look harmless
 * one by one. White space itself is copied unchanged.
 */
#include <array>
#include <velmora/commands/service/report_lines.hpp>

namespace velmora::commands {
namespace {

constexpr std::string_view kOmittedWord = "<omitted>";
constexpr std::string_view kFileTagStart = "file#";
constexpr std::string_view kOpenQuote = "«";
constexpr std::string_view kCloseQuote = "»";

// The UTF-8 forms of the White_Space characters beyond ASCII.
constexpr std::array<std::string_view, 19> kWideWhiteSpace = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

// The length of the white-space character at the start of `rest`, 0 when there is none.
std::size_t white_space_length(std::string_view rest) {
    // `rest` must not be empty, since front() is read at once. The loop in redact_paths ensures
    // this by stopping at the end of the text.
    const char first = rest.front();
    if (first == ' ' || (first >= '\t' && first <= '\r')) return 1;
    // The wide forms all begin with a byte of 0x80 or more, so ASCII letters skip the table
    // search.
    if (static_cast<unsigned char>(first) < 0x80) return 0;
    for (const std::string_view wide : kWideWhiteSpace)
        if (rest.starts_with(wide)) return wide.size();
    return 0;
}

// Matches one ASCII letter followed by a colon, such as "C:" or "d:notes", even when no slash
// follows. "err:" does not match, as its second character is not the colon.
bool starts_with_drive(std::string_view word) {
    if (word.size() < 2 || word[1] != ':') return false;
    const char letter = word[0];
    return (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
}

// At least one digit must follow the prefix: "file#12" is a tag, while "file#" and "file#a" are
// not.
bool is_file_tag(std::string_view word) {
    return word.size() > kFileTagStart.size() && word.starts_with(kFileTagStart) &&
           word[kFileTagStart.size()] >= '0' && word[kFileTagStart.size()] <= '9';
}

// Tags are let through before the other tests. Otherwise a slash, a backslash, an at sign or a
// drive start anywhere they apply marks the whole word.
bool reveals_something_personal(std::string_view word) {
    if (is_file_tag(word)) return false;
    return word.find_first_of("/\\@") != std::string_view::npos || starts_with_drive(word);
}

void append_redacted_word(std::string& out, std::string_view word) {
    out += reveals_something_personal(word) ? kOmittedWord : word;
}

// The text with every quoted stretch, "«" up to the next "»", replaced by "<omitted>".
std::string without_quoted_names(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (true) {
        const std::size_t open = text.find(kOpenQuote);
        if (open == std::string_view::npos) break;
        out += text.substr(0, open + kOpenQuote.size());
        out += kOmittedWord;
        text.remove_prefix(open + kOpenQuote.size());
        const std::size_t close = text.find(kCloseQuote);
        // With no closing quote the rest of the text is dropped, not copied. This matters after
        // clipping, which can cut a name in half and lose its end mark.
        if (close == std::string_view::npos) return out;
        text.remove_prefix(close);
        out += kCloseQuote;
        text.remove_prefix(kCloseQuote.size());
    }
    out += text;
    return out;
}

bool is_utf8_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

// For example, "open /tmp/a failed" becomes "open <omitted> failed", and "disk «My files» full"
// becomes "disk «<omitted>» full".
std::string redact_paths(std::string_view raw_text) {
    const std::string unquoted = without_quoted_names(raw_text);
    const std::string_view text = unquoted;
    std::string out;
    out.reserve(text.size());
    std::size_t word_start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t separator = white_space_length(text.substr(at));
        if (separator == 0) {
            // Stepping by single bytes is fine inside a UTF-8 character, because a continuation
            // byte cannot begin any of the wide forms.
            ++at;
            continue;
        }
        append_redacted_word(out, text.substr(word_start, at - word_start));
        out += text.substr(at, separator);
        at += separator;
        word_start = at;
    }
    // The last word has no separator after it, so it is added here. When the text ends in white
    // space this word is empty and adds nothing.
    append_redacted_word(out, text.substr(word_start));
    return out;
}

std::string clip_report_line(std::string_view text) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (is_utf8_continuation_byte(text[at])) continue;
        // Only bytes that start a character are counted, so the cut falls just before the first
        // character over the limit and never splits one. Text of exactly kReportLineChars
        // characters is left whole.
        if (characters == kReportLineChars) {
            text = text.substr(0, at);
            break;
        }
        ++characters;
    }
    // The limit applies to the text before redaction. The result can be longer, as a two-character
    // word such as "/a" grows to the nine of "<omitted>".
    return redact_paths(text);
}

}  // namespace velmora::commands
