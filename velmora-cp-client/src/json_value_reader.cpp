/*
 * Turns the tokens of a scanned document into C++ values, pulling them in order from a JsonCursor
 * that the functions here share and advance. A reader checks a token's kind before it uses the
 * token's text or number, and gives back either the value or a JsonError. One that succeeds has
 * consumed exactly one value, so callers can chain readers; after a refusal the cursor is not put
 * back. read_json_value and its array and object helpers call each other to build nested values.
 */
#include <fmt/format.h>

#include <velmora/cp-client/json_value_reader.hpp>

namespace velmora::cp_client {
namespace {

// There is no default case, so a compiler can warn about a kind left out. The two closing kinds
// leave the switch and share the last text.
std::string_view token_description(JsonTokenKind kind) {
    switch (kind) {
        case JsonTokenKind::Null:
            return "null";
        case JsonTokenKind::False:
        case JsonTokenKind::True:
            return "a boolean";
        case JsonTokenKind::Unsigned:
            return "an unsigned integer";
        case JsonTokenKind::Signed:
            return "a negative integer";
        case JsonTokenKind::Float:
            return "a number with a fraction or an exponent";
        case JsonTokenKind::String:
            return "a string";
        case JsonTokenKind::Key:
            return "a key";
        case JsonTokenKind::BeginObject:
            return "an object";
        case JsonTokenKind::BeginArray:
            return "an array";
        case JsonTokenKind::EndObject:
        case JsonTokenKind::EndArray:
            break;
    }
    return "the end of a container";
}

// Peeks before taking anything, because `read` must still find the value's first token in place. A
// null gives an empty optional inside a successful result, which callers can tell from a refusal.
template <class T>
JsonResult<std::optional<T>> read_unless_null(JsonCursor& in, JsonResult<T> (*read)(JsonCursor&)) {
    if (in.peek().kind == JsonTokenKind::Null) {
        in.next();
        return std::nullopt;
    }
    JsonResult<T> value = read(in);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<T>(std::move(*value));
}

// Expects read_json_value to have taken the opening bracket. The end is found by peeking, since
// read_json_value would consume a closing token and refuse it.
JsonResult<nlohmann::json> read_json_array(JsonCursor& in) {
    nlohmann::json array = nlohmann::json::array();
    while (in.peek().kind != JsonTokenKind::EndArray) {
        JsonResult<nlohmann::json> element = read_json_value(in);
        if (!element) return element;
        array.push_back(std::move(*element));
    }
    in.next();
    return array;
}

JsonResult<nlohmann::json> read_json_object(JsonCursor& in) {
    nlohmann::json object = nlohmann::json::object();
    while (in.peek().kind != JsonTokenKind::EndObject) {
        // This reference is used again after the member is read, so it relies on the document
        // keeping its texts in place.
        const std::string& key = in.text(in.next());
        // Tested explicitly because emplace would quietly keep the first value: {"a":1,"a":2} is
        // refused at the second "a".
        if (object.contains(key)) {
            return std::unexpected(JsonError{fmt::format("repeated key \"{}\"", key)});
        }
        JsonResult<nlohmann::json> member = read_json_value(in);
        if (!member) return member;
        object.emplace(key, std::move(*member));
    }
    in.next();
    return object;
}

}  // namespace

// The message tells the token's kind and not its text, so a misplaced secret does not end up in an
// error.
JsonError unexpected_token(const JsonToken& found, std::string_view expected) {
    return JsonError{fmt::format("found {}, expected {}", token_description(found.kind), expected)};
}

JsonResult<std::string> read_string(JsonCursor& in) {
    const JsonToken& token = in.next();
    if (token.kind != JsonTokenKind::String)
        return std::unexpected(unexpected_token(token, "a string"));
    return in.text(token);
}

JsonResult<std::optional<std::string>> read_optional_string(JsonCursor& in) {
    return read_unless_null(in, read_string);
}

// Does not go through read_string, which would first return the secret in an ordinary std::string;
// here it passes from the document's text straight to LockedText.
JsonResult<std::optional<crypto::LockedText>> read_optional_secret(JsonCursor& in) {
    const JsonToken& token = in.next();
    if (token.kind == JsonTokenKind::Null) return std::nullopt;
    if (token.kind != JsonTokenKind::String)
        return std::unexpected(unexpected_token(token, "a string"));
    return crypto::LockedText(in.text(token));
}

// Does no conversion between number kinds: -1 and 1.0 are refused by their kinds, and std::get is
// reached only when the token holds an unsigned value.
JsonResult<std::uint64_t> read_u64(JsonCursor& in) {
    const JsonToken& token = in.next();
    if (token.kind != JsonTokenKind::Unsigned) {
        return std::unexpected(unexpected_token(token, "an unsigned integer"));
    }
    return std::get<std::uint64_t>(token.value);
}

JsonResult<std::optional<std::uint64_t>> read_optional_u64(JsonCursor& in) {
    return read_unless_null(in, read_u64);
}

JsonResult<bool> read_bool(JsonCursor& in) {
    const JsonToken& token = in.next();
    if (token.kind == JsonTokenKind::True) return true;
    if (token.kind == JsonTokenKind::False) return false;
    return std::unexpected(unexpected_token(token, "true or false"));
}

JsonResult<std::vector<std::uint8_t>> read_bytes(JsonCursor& in) {
    const JsonToken& open = in.next();
    if (open.kind != JsonTokenKind::BeginArray) {
        return std::unexpected(unexpected_token(open, "an array of bytes"));
    }
    std::vector<std::uint8_t> bytes;
    // A pointer, because a reference could not be moved on to the next token. An empty array ends
    // the loop at once and gives no bytes.
    for (const JsonToken* token = &in.next(); token->kind != JsonTokenKind::EndArray;
         token = &in.next()) {
        if (token->kind != JsonTokenKind::Unsigned) {
            return std::unexpected(unexpected_token(*token, "a byte"));
        }
        const std::uint64_t value = std::get<std::uint64_t>(token->value);
        // Must come before the cast, which would turn 256 into 0.
        if (value > 255)
            return std::unexpected(JsonError{fmt::format("byte {} out of range", value)});
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

JsonResult<nlohmann::json> read_json_value(JsonCursor& in) {
    const JsonToken& token = in.next();
    switch (token.kind) {
        case JsonTokenKind::Null:
            return nlohmann::json(nullptr);
        case JsonTokenKind::False:
            return nlohmann::json(false);
        case JsonTokenKind::True:
            return nlohmann::json(true);
        case JsonTokenKind::Unsigned:
            return nlohmann::json(std::get<std::uint64_t>(token.value));
        case JsonTokenKind::Signed:
            return nlohmann::json(std::get<std::int64_t>(token.value));
        case JsonTokenKind::Float:
            return nlohmann::json(std::get<double>(token.value));
        case JsonTokenKind::String:
            return nlohmann::json(in.text(token));
        case JsonTokenKind::BeginArray:
            return read_json_array(in);
        case JsonTokenKind::BeginObject:
            return read_json_object(in);
        case JsonTokenKind::Key:
        case JsonTokenKind::EndObject:
        case JsonTokenKind::EndArray:
            break;
    }
    return std::unexpected(unexpected_token(token, "a value"));
}

}  // namespace velmora::cp_client
