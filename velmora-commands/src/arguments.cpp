/*
 * Turns the JSON arguments of a command into typed values, or into a text saying what was found
 * and what was expected. Fields goes through an object once and keeps a cursor at each value, so
 * arguments can be looked up by name in any order. Readers look at the next token before consuming
 * it; on a mismatch the whole value is skipped, so the cursor moves past it either way.
 */
#include <velmora/app/json_reasons.hpp>
#include <velmora/commands/arguments.hpp>

namespace velmora::commands {

using cp_client::JsonTokenKind;

std::string_view found_name(const cp_client::JsonToken& token) {
    switch (token.kind) {
        case JsonTokenKind::Null:
            return "null";
        case JsonTokenKind::False:
        case JsonTokenKind::True:
            return "boolean";
        case JsonTokenKind::Unsigned:
        case JsonTokenKind::Signed:
            return "integer";
        case JsonTokenKind::Float:
            return "floating point";
        case JsonTokenKind::String:
        case JsonTokenKind::Key:
            return "string";
        case JsonTokenKind::BeginArray:
        case JsonTokenKind::EndArray:
            return "sequence";
        case JsonTokenKind::BeginObject:
        case JsonTokenKind::EndObject:
            return "map";
    }
    // Reached only by a kind outside the enumeration; without it the function could end with no
    // value.
    return "map";
}

std::string read_mismatch(JsonCursor& cursor, std::string_view expected) {
    // The name is taken before the skip, since afterwards the cursor stands at another token.
    std::string reason = app::invalid_type_reason(found_name(cursor.peek()), expected);
    cursor.skip_value();
    return reason;
}

Fields::Fields(JsonCursor& cursor) {
    // Consumes the opening brace unchecked, so the caller must hand over a cursor that stands at
    // an object.
    cursor.next();
    while (cursor.peek().kind != JsonTokenKind::EndObject) {
        const std::string& key = cursor.text(cursor.next());
        // Stores the cursor as it stands at the value, before the skip moves on to the next key.
        fields_.push_back(Field{key, cursor});
        cursor.skip_value();
    }
    cursor.next();
}

// Null when the key is absent, an error when it occurs twice. Repeats of a key that is not asked
// for go unnoticed. The pointer leads into fields_ and lasts only as long as this object.
Read<const JsonCursor*> Fields::find(std::string_view key) const {
    const JsonCursor* found = nullptr;
    for (const Field& field : fields_) {
        if (field.key != key) continue;
        if (found != nullptr) return std::unexpected("duplicate field `" + std::string(key) + "`");
        found = &field.value;
    }
    return found;
}

Read<std::string> Text::read(JsonCursor& cursor) {
    if (cursor.peek().kind != JsonTokenKind::String) {
        return std::unexpected(read_mismatch(cursor, expected));
    }
    return cursor.text(cursor.next());
}

Read<bool> Bool::read(JsonCursor& cursor) {
    const JsonTokenKind kind = cursor.peek().kind;
    if (kind != JsonTokenKind::True && kind != JsonTokenKind::False) {
        return std::unexpected(read_mismatch(cursor, expected));
    }
    cursor.next();
    return kind == JsonTokenKind::True;
}

Read<std::string> Space::read(JsonCursor& cursor) {
    auto text = Text::read(cursor);
    if (!text) return text;
    // Only the exact text "cloud" gives the cloud space: "Cloud" or an unknown word becomes
    // "local" without an error.
    return std::string(*text == "cloud" ? "cloud" : "local");
}

}  // namespace velmora::commands
