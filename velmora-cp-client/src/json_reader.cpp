#include <cassert>
#include <nlohmann/json.hpp>
#include <optional>
#include <velmora/cp-client/json_reader.hpp>

namespace velmora::cp_client {
namespace {

// Collects the parser's events as tokens, keeping count of the open arrays and objects.
class TokenCollector final : public nlohmann::json_sax<nlohmann::json> {
  public:
    explicit TokenCollector(JsonDocument& document) : document_(document) {}

    bool null() override { return push(JsonTokenKind::Null); }
    bool boolean(bool value) override {
        return push(value ? JsonTokenKind::True : JsonTokenKind::False);
    }
    bool number_integer(std::int64_t value) override { return push(JsonTokenKind::Signed, value); }
    bool number_unsigned(std::uint64_t value) override {
        return push(JsonTokenKind::Unsigned, value);
    }
    bool number_float(double value, const std::string& /*as_written*/) override {
        return push(JsonTokenKind::Float, value);
    }
    bool string(std::string& text) override { return push_text(JsonTokenKind::String, text); }
    bool key(std::string& text) override { return push_text(JsonTokenKind::Key, text); }
    bool binary(binary_t& /*bytes*/) override { return refuse("binary value in JSON text"); }
    bool start_object(std::size_t /*elements*/) override {
        return open(JsonTokenKind::BeginObject);
    }
    bool end_object() override { return close(JsonTokenKind::EndObject); }
    bool start_array(std::size_t /*elements*/) override { return open(JsonTokenKind::BeginArray); }
    bool end_array() override { return close(JsonTokenKind::EndArray); }
    bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                     const nlohmann::json::exception& error) override {
        // The text the parser read last may be part of a token or secret: it is left out.
        const std::string_view message = error.what();
        return refuse(std::string(message.substr(0, message.find("; last read"))));
    }

    [[nodiscard]] std::optional<JsonError> failure() const { return failure_; }

  private:
    bool push(JsonTokenKind kind, decltype(JsonToken::value) value = {}) {
        document_.tokens.push_back({kind, value});
        return true;
    }
    bool push_text(JsonTokenKind kind, std::string& text) {
        const auto index = static_cast<std::uint32_t>(document_.texts.size());
        document_.texts.push_back(std::move(text));
        return push(kind, index);
    }
    bool open(JsonTokenKind kind) {
        if (++depth_ > kMaxJsonDepth) {
            return refuse("arrays and objects nested deeper than 127 levels");
        }
        return push(kind);
    }
    bool close(JsonTokenKind kind) {
        --depth_;
        return push(kind);
    }
    bool refuse(std::string message) {
        failure_ = JsonError{std::move(message)};
        return false;
    }

    JsonDocument& document_;
    std::size_t depth_ = 0;
    std::optional<JsonError> failure_;
};

bool starts_with_byte_order_mark(std::span<const std::uint8_t> body) {
    return body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF;
}

}  // namespace

JsonResult<JsonDocument> read_json_body(std::span<const std::uint8_t> body) {
    // The parser would skip a byte-order mark silently; the body must be the value alone.
    if (starts_with_byte_order_mark(body)) {
        return std::unexpected(JsonError{"byte-order mark before the JSON value"});
    }
    JsonDocument document;
    TokenCollector collector(document);
    if (!nlohmann::json::sax_parse(body.begin(), body.end(), &collector)) {
        return std::unexpected(collector.failure().value_or(JsonError{"unreadable JSON"}));
    }
    return document;
}

const JsonToken& JsonCursor::peek() const {
    assert(position_ < document_->tokens.size());
    return document_->tokens[position_];
}

const JsonToken& JsonCursor::next() {
    const JsonToken& token = peek();
    ++position_;
    return token;
}

const std::string& JsonCursor::text(const JsonToken& token) const {
    assert(token.kind == JsonTokenKind::String || token.kind == JsonTokenKind::Key);
    return document_->texts[std::get<std::uint32_t>(token.value)];
}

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
