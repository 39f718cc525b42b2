/*
 * Checks a JSON text and breaks it into a flat list of tokens, with strings unescaped into the
 * document's texts. scan_json_body reserves room for the texts, then a Scanner moves through the
 * bytes, keeping open arrays and objects on a stack of its own instead of recursing. Its steps
 * value and after_value both report whether a value must come next, and scan uses that to choose
 * the following step. A fault ends the scan with the byte offset, and tokens pushed before it stay
 * in the document.
 */
#include "json_scanner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <string_view>
#include <velmora/storage/utf8_lossy.hpp>

namespace velmora::cp_client {
namespace {

// Just the four bytes JSON allows between tokens; std::isspace would also let through vertical
// tabs and form feeds.
bool is_whitespace(std::uint8_t byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

bool is_digit(std::uint8_t byte) {
    return byte >= '0' && byte <= '9';
}

// Cuts the code point into groups of six bits behind a lead byte that tells the length: U+20AC
// becomes E2 82 AC. Surrogates do not get this far, as unicode_escape joins or refuses them.
void append_utf8(std::string& text, std::uint32_t code_point) {
    const auto put = [&](std::uint32_t byte) { text.push_back(static_cast<char>(byte)); };
    if (code_point < 0x80) {
        put(code_point);
    } else if (code_point < 0x800) {
        put(0xC0 | code_point >> 6);
        put(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        put(0xE0 | code_point >> 12);
        put(0x80 | (code_point >> 6 & 0x3F));
        put(0x80 | (code_point & 0x3F));
    } else {
        put(0xF0 | code_point >> 18);
        put(0x80 | (code_point >> 12 & 0x3F));
        put(0x80 | (code_point >> 6 & 0x3F));
        put(0x80 | (code_point & 0x3F));
    }
}

// Of a number that no double holds: whether it is too large (its size is at least 1) rather than
// too small.
bool at_least_one(std::string_view number) {
    if (number.starts_with('-')) number.remove_prefix(1);
    const std::size_t exponent_at = number.find_first_of("eE");
    long long exponent = 0;
    if (exponent_at != std::string_view::npos) {
        std::string_view digits = number.substr(exponent_at + 1);
        const bool negative = digits.starts_with('-');
        if (negative || digits.starts_with('+')) digits.remove_prefix(1);
        // An exponent too long for a long long sets read.ec and is settled by its sign below.
        const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
        // Beyond the number of digits, the exponent's sign alone decides.
        if (read.ec != std::errc{} || exponent > static_cast<long long>(number.size())) {
            return !negative;
        }
        if (negative) exponent = -exponent;
    }
    const std::string_view mantissa = number.substr(0, exponent_at);
    const std::size_t point = mantissa.find('.');
    const std::string_view integer = mantissa.substr(0, point);
    // Digits before the point plus the exponent place the leading digit: 123e-2 gives 1 and is
    // 1.23, while 123e-3 gives 0 and is 0.123. An integer part of 0 has no leading digit and is
    // handled next.
    if (integer != "0") return static_cast<long long>(integer.size()) + exponent > 0;
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    // The zeros after the point must be overcome by the exponent: 0.001e3 has two of them, 3 > 2,
    // and equals 1, while 0.001e2 is 0.1. A fraction of zeros alone counts as small.
    const std::size_t significant = fraction.find_first_not_of('0');
    return significant != std::string_view::npos && exponent > static_cast<long long>(significant);
}

// Borrows the body and the document, which must both outlive it, and serves for one scan, as its
// position is not reset. The first depth_ entries of open_ are the containers still open, the
// innermost last.
class Scanner {
  public:
    Scanner(std::span<const std::uint8_t> body, JsonDocument& document)
        : body_(body), document_(document) {}

    JsonResult<void> scan() {
        // For [1,2] the steps are: value opens the array (true), value reads 1 (false),
        // after_value takes the comma (true), value reads 2 (false), after_value closes (false).
        // With depth_ back at 0 the loop ends, as it does at once after a lone scalar.
        bool value_next = true;
        do {
            skip_whitespace();
            const JsonResult<bool> step = value_next ? value() : after_value();
            if (!step) return std::unexpected(step.error());
            value_next = *step;
        } while (value_next || depth_ > 0);
        skip_whitespace();
        if (at_ != body_.size()) return refuse("text after the JSON value");
        return {};
    }

  private:
    // One value, or the opening of an array or object; true when a value must follow.
    JsonResult<bool> value() {
        // Must come before the byte is read; it catches an empty body as well as one that breaks
        // off after a comma or colon.
        if (at_ == body_.size()) return refuse("end of the text where a value should stand");
        const std::uint8_t first = body_[at_];
        switch (first) {
            case '{':
                return open(JsonTokenKind::BeginObject);
            case '[':
                return open(JsonTokenKind::BeginArray);
            case '"':
                return complete(string(JsonTokenKind::String));
            case 't':
                return complete(literal("true", JsonTokenKind::True));
            case 'f':
                return complete(literal("false", JsonTokenKind::False));
            case 'n':
                return complete(literal("null", JsonTokenKind::Null));
            default:
                if (first == '-' || is_digit(first)) return complete(number());
                return refuse("expected a value");
        }
    }

    // True when the container has content, false when it closes at once. An object's first key is
    // read here, so that value always starts where a value belongs.
    JsonResult<bool> open(JsonTokenKind kind) {
        // Tested before the write below, since open_ has exactly this many entries.
        if (depth_ == kMaxJsonDepth) {
            return refuse("arrays and objects nested deeper than 127 levels");
        }
        ++at_;
        open_[depth_++] = kind;
        push(kind);
        skip_whitespace();
        const bool object = kind == JsonTokenKind::BeginObject;
        // The one place where a bracket may come instead of a first member. After a comma it is
        // not accepted, so [1,] fails.
        if (take(object ? '}' : ']')) {
            close();
            return false;
        }
        if (object) {
            if (JsonResult<void> key = member_key(); !key) return std::unexpected(key.error());
        }
        return true;
    }

    // What follows a value inside an array or object: a comma and the next member, or the end.
    JsonResult<bool> after_value() {
        // There is an innermost container to look at: scan comes here only while depth_ is above
        // 0.
        const bool object = open_[depth_ - 1] == JsonTokenKind::BeginObject;
        if (take(',')) {
            if (object) {
                skip_whitespace();
                if (JsonResult<void> key = member_key(); !key) return std::unexpected(key.error());
            }
            return true;
        }
        if (take(object ? '}' : ']')) {
            close();
            return false;
        }
        return refuse(object ? "expected ',' or '}'" : "expected ',' or ']'");
    }

    // The closing kind is taken from the stack, whose entry is still intact after the decrement.
    // The caller has already consumed the matching bracket.
    void close() {
        --depth_;
        push(open_[depth_] == JsonTokenKind::BeginObject ? JsonTokenKind::EndObject
                                                         : JsonTokenKind::EndArray);
    }

    // A member's key and the colon after it.
    JsonResult<void> member_key() {
        if (at_ == body_.size() || body_[at_] != '"') return refuse("expected a key");
        // Pushed as Key and not as String, so that a reader can tell names from values.
        if (JsonResult<void> key = string(JsonTokenKind::Key); !key) return key;
        skip_whitespace();
        if (!take(':')) return refuse("expected ':'");
        return {};
    }

    JsonResult<void> literal(std::string_view word, JsonTokenKind kind) {
        // The length is compared first, so that std::equal cannot run past the body. A word that
        // goes on, like truex, passes here and is refused by the next step.
        if (body_.size() - at_ < word.size() ||
            !std::equal(word.begin(), word.end(), body_.begin() + at_)) {
            return refuse("invalid literal");
        }
        at_ += word.size();
        push(kind);
        return {};
    }

    // Checks the grammar by hand first, as JSON is stricter than std::from_chars, then converts to
    // the narrowest kind that fits: Unsigned, Signed or Float.
    JsonResult<void> number() {
        const std::size_t start = at_;
        const bool negative = take('-');
        // A leading zero stands alone: of 01 only the 0 is taken, and the 1 is refused by the step
        // after.
        if (!take('0') && !take_digits()) return refuse("invalid number");
        // A fraction or an exponent makes it a Float, even where the value is whole, as in 1.0 or
        // 1e2.
        bool whole = true;
        if (take('.')) {
            whole = false;
            if (!take_digits()) return refuse("invalid number");
        }
        if (take('e') || take('E')) {
            whole = false;
            // The sign is optional and there is at most one, so the result of the second take does
            // not matter.
            if (!take('+')) take('-');
            if (!take_digits()) return refuse("invalid number");
        }
        const char* first = reinterpret_cast<const char*>(body_.data()) + start;
        const char* last = reinterpret_cast<const char*>(body_.data()) + at_;
        // An integer too large for its type falls through to the double below:
        // 18446744073709551615 is still Unsigned, one more becomes a Float.
        if (whole && !negative) {
            std::uint64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc{}) {
                push(JsonTokenKind::Unsigned, value);
                return {};
            }
        }
        // Reaches down to -9223372036854775808. The text -0 also lands here and becomes a Signed
        // 0, without its sign.
        if (whole && negative) {
            std::int64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc{}) {
                push(JsonTokenKind::Signed, value);
                return {};
            }
        }
        double value = 0;
        // from_chars reports too large and too small with the same error and leaves value
        // untouched, so at_least_one has to tell them apart: 1e400 is refused, 1e-400 becomes 0
        // and -1e-400 becomes -0.0.
        if (std::from_chars(first, last, value).ec == std::errc::result_out_of_range) {
            if (at_least_one({first, last})) return refuse("number beyond a double");
            value = negative ? -0.0 : 0.0;
        }
        push(JsonTokenKind::Float, value);
        return {};
    }

    // A string from its opening quote, unescaped straight into a new text of the document.
    JsonResult<void> string(JsonTokenKind kind) {
        const std::size_t end = closing_quote();
        // at_ is still on the opening quote, so the error points to where the string began.
        if (end == body_.size()) return refuse("string without its closing quote");
        // The document reserved a text for each pair of quotes: its array never moves.
        assert(document_.texts.size() < document_.texts.capacity());
        // Taken before emplace_back, when the size is the index of the text about to be added.
        const auto index = static_cast<std::uint32_t>(document_.texts.size());
        // A reallocation would leave characters behind in freed memory, beyond the reach of the
        // wipe in ~JsonDocument, and would break this reference too.
        std::string& text = document_.texts.emplace_back();
        // Escapes only shorten: the text never outgrows, and so never leaves, this room.
        text.reserve(end - at_ - 1);
        ++at_;
        while (at_ < end) {
            const std::uint8_t byte = body_[at_];
            if (byte == '\\') {
                if (JsonResult<void> escaped = escape(text); !escaped) return escaped;
                continue;
            }
            if (byte < 0x20) {
                return refuse(fmt::format("control character U+{:04X} in a string", byte));
            }
            // The view stops at the closing quote, so a sequence cut short before it cannot draw
            // in the quote or the bytes after it.
            const std::string_view rest(reinterpret_cast<const char*>(body_.data()) + at_,
                                        end - at_);
            const std::size_t length = storage::utf8_sequence_length(rest);
            if (length == 0) return refuse("ill-formed UTF-8 in a string");
            text.append(rest.substr(0, length));
            at_ += length;
        }
        ++at_;
        push(kind, index);
        return {};
    }

    // Where the string opening at at_ ends: its closing quote, or the end of the body.
    [[nodiscard]] std::size_t closing_quote() const {
        // A backslash is stepped over together with the byte after it, so an escaped quote does
        // not end the string.
        std::size_t at = at_ + 1;
        while (at < body_.size() && body_[at] != '"') at += body_[at] == '\\' ? 2 : 1;
        // The step of two can overshoot when a backslash is the last byte; string takes the body's
        // size as the sign of a missing quote.
        return std::min(at, body_.size());
    }

    // The closing quote follows, so the backslash has a letter after it.
    JsonResult<void> escape(std::string& text) {
        // Moves past both bytes first, so that unicode_escape starts on its first hexadecimal
        // digit.
        at_ += 2;
        switch (body_[at_ - 1]) {
            case '"':
            case '\\':
            case '/':
                text.push_back(static_cast<char>(body_[at_ - 1]));
                return {};
            case 'b':
                text.push_back('\b');
                return {};
            case 'f':
                text.push_back('\f');
                return {};
            case 'n':
                text.push_back('\n');
                return {};
            case 'r':
                text.push_back('\r');
                return {};
            case 't':
                text.push_back('\t');
                return {};
            case 'u':
                return unicode_escape(text);
            default:
                return refuse("invalid escape in a string");
        }
    }

    JsonResult<void> unicode_escape(std::string& text) {
        constexpr std::string_view kUnpaired =
            "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
        JsonResult<std::uint32_t> code_point = four_hex_digits();
        if (!code_point) return std::unexpected(code_point.error());
        // A low half may stand only behind a high one, where it is read further down.
        if (*code_point >= 0xDC00 && *code_point < 0xE000) return refuse(kUnpaired);
        // Each half carries ten bits: for D83D and DE00 the sum is 0x10000 + 0xF400 + 0x200, which
        // is U+1F600.
        if (*code_point >= 0xD800 && *code_point < 0xDC00) {
            if (!take('\\') || !take('u')) return refuse(kUnpaired);
            const JsonResult<std::uint32_t> low = four_hex_digits();
            if (!low) return std::unexpected(low.error());
            if (*low < 0xDC00 || *low >= 0xE000) return refuse(kUnpaired);
            *code_point = 0x10000 + ((*code_point - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(text, *code_point);
        return {};
    }

    // Never passes the closing quote, which is no digit.
    JsonResult<std::uint32_t> four_hex_digits() {
        std::uint32_t value = 0;
        // at_ advances with the digits, so an error names the byte that is not one. Four digits
        // give at most 0xFFFF, and higher code points need a pair.
        for (int i = 0; i < 4; ++i, ++at_) {
            const std::uint8_t digit = body_[at_];
            value <<= 4;
            if (is_digit(digit)) {
                value |= digit - '0';
            } else if (digit >= 'a' && digit <= 'f') {
                value |= digit - 'a' + 10;
            } else if (digit >= 'A' && digit <= 'F') {
                value |= digit - 'A' + 10;
            } else {
                return refuse("\\u without four hexadecimal digits");
            }
        }
        return value;
    }

    // Consumes the byte only on a match, so callers can try one alternative after another at the
    // same place.
    bool take(std::uint8_t byte) {
        if (at_ == body_.size() || body_[at_] != byte) return false;
        ++at_;
        return true;
    }

    bool take_digits() {
        const std::size_t start = at_;
        while (at_ < body_.size() && is_digit(body_[at_])) ++at_;
        // False when there was no digit at all, which the number grammar refuses after a point, an
        // exponent or a sign.
        return at_ > start;
    }

    void skip_whitespace() {
        while (at_ < body_.size() && is_whitespace(body_[at_])) ++at_;
    }

    void push(JsonTokenKind kind, decltype(JsonToken::value) value = {}) {
        document_.tokens.push_back({kind, value});
    }

    // Adapts the outcome of a scalar to what value reports: success becomes false, because a
    // finished scalar calls for no further value.
    static JsonResult<bool> complete(JsonResult<void> read) {
        if (!read) return std::unexpected(read.error());
        return false;
    }

    // Returns the bare unexpected, which converts to a JsonResult of whichever type the caller
    // has. The offset is that of at_ at this moment.
    [[nodiscard]] std::unexpected<JsonError> refuse(std::string_view what) const {
        return std::unexpected(JsonError{fmt::format("invalid JSON at byte {}: {}", at_, what)});
    }

    std::span<const std::uint8_t> body_;
    JsonDocument& document_;
    std::size_t at_ = 0;
    // Sized for the deepest nesting allowed, so the stack does not allocate. Entries from depth_
    // on are leftovers without meaning.
    std::array<JsonTokenKind, kMaxJsonDepth> open_{};
    std::size_t depth_ = 0;
};

}  // namespace

JsonResult<void> scan_json_body(std::span<const std::uint8_t> body, JsonDocument& document) {
    // Token indices count from the first text, and the room reserved below fits this body alone;
    // both need an empty document.
    assert(document.tokens.empty() && document.texts.empty());
    // Each text takes two quotes of the body: this is room for them all.
    document.texts.reserve(static_cast<std::size_t>(std::ranges::count(body, '"')) / 2);
    return Scanner(body, document).scan();
}

}  // namespace velmora::cp_client
