#pragma once
// The strict first step of reading an account-service answer. read_json_body scans a whole
// body into a flat list of tokens, leaving no unwiped copy of its texts behind (the scanner is
// our own for that), and refuses anything but exactly one JSON value with optional whitespace
// (space, tab, line feed, carriage return) around it: an empty body, a byte-order mark,
// trailing bytes, ill-formed UTF-8, arrays and objects nested deeper than 127 levels, and
// numbers too large for a double (one too small reads as zero). Number tokens keep their form
// (unsigned, negative, fraction or exponent), and object keys stay in the order sent, repeats
// included: which repeats matter is for the record reader (json_record_reader.hpp) to say.
//
// A JsonCursor walks the tokens of one document, which must outlive it; the readers built on it
// consume exactly one value each. Pure functions and values; nothing here throws.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>
#include <velmora/cp-client/json_error.hpp>

namespace velmora::cp_client {

inline constexpr std::size_t kMaxJsonDepth = 127;

enum class JsonTokenKind : std::uint8_t {
    Null,
    False,
    True,
    Unsigned,  // a number written without sign, fraction or exponent
    Signed,    // a negative integer
    Float,     // a number with a fraction or an exponent, or too large for 64 bits
    String,
    Key,
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
};

struct JsonToken {
    JsonTokenKind kind = JsonTokenKind::Null;
    // Unsigned, Signed and Float: the number; String and Key: the index of the unescaped text
    // in JsonDocument::texts.
    std::variant<std::monostate, std::uint64_t, std::int64_t, double, std::uint32_t> value;
};

// The texts may be secrets (a session token): they are overwritten with zeros when the document
// goes, and a move leaves the source empty.
struct JsonDocument {
    JsonDocument() = default;
    ~JsonDocument();
    JsonDocument(JsonDocument&& other) noexcept = default;
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;
    JsonDocument& operator=(JsonDocument&&) = delete;

    std::vector<JsonToken> tokens;
    std::vector<std::string> texts;
};

[[nodiscard]] JsonResult<JsonDocument> read_json_body(std::span<const std::uint8_t> body);

class JsonCursor {
  public:
    explicit JsonCursor(const JsonDocument& document) : document_(&document) {}

    // The token that comes next; a reader following the document's structure never asks past
    // its last token.
    [[nodiscard]] const JsonToken& peek() const;
    // The same token, consumed.
    const JsonToken& next();
    // The text of a String or Key token.
    [[nodiscard]] const std::string& text(const JsonToken& token) const;
    // Consumes one whole value, however deep.
    void skip_value();

  private:
    const JsonDocument* document_;
    std::size_t position_ = 0;
};

}  // namespace velmora::cp_client
