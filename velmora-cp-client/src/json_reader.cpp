/*
 * Turns a body into a JsonDocument, a flat run of tokens with the string texts kept beside it, and
 * lets a JsonCursor walk that run forwards. String and key tokens carry an index into the texts.
 */
#include <cassert>
#include <velmora/cp-client/json_reader.hpp>
#include <velmora/crypto/locked_text.hpp>

#include "json_scanner.hpp"

namespace velmora::cp_client {
namespace {

bool starts_with_byte_order_mark(std::span<const std::uint8_t> body) {
    return body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF;
}

}  // namespace

JsonDocument::~JsonDocument() {
    // Runs before the members are destroyed, while the texts still own their characters.
    for (std::string& text : texts) crypto::wipe_copy(text);
}

JsonResult<JsonDocument> read_json_body(std::span<const std::uint8_t> body) {
    // Named apart from the other faults: the body must be the value alone.
    if (starts_with_byte_order_mark(body)) {
        return std::unexpected(JsonError{"byte-order mark before the JSON value"});
    }
    JsonDocument document;
    if (JsonResult<void> scanned = scan_json_body(body, document); !scanned) {
        return std::unexpected(std::move(scanned.error()));
    }
    return document;
}

const JsonToken& JsonCursor::peek() const {
    assert(position_ < document_->tokens.size());
    return document_->tokens[position_];
}

// The token returned lies in the document, so it remains usable after the cursor has moved on.
const JsonToken& JsonCursor::next() {
    const JsonToken& token = peek();
    ++position_;
    return token;
}

const std::string& JsonCursor::text(const JsonToken& token) const {
    assert(token.kind == JsonTokenKind::String || token.kind == JsonTokenKind::Key);
    return document_->texts[std::get<std::uint32_t>(token.value)];
}

// Counts open brackets until none is left. A scalar ends after one token; for [1,[2]] the count
// runs 1, 1, 2, 2, 1, 0. The cursor must stand on the value, not on its key.
void JsonCursor::skip_value() {
    std::size_t open = 0;
    do {
        switch (next().kind) {
            case JsonTokenKind::BeginObject:
            case JsonTokenKind::BeginArray:
                ++open;
                break;
            case JsonTokenKind::EndObject:
            case JsonTokenKind::EndArray:
                --open;
                break;
            default:
                break;
        }
    } while (open > 0);
}

}  // namespace velmora::cp_client
