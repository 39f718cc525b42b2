/*
 * Builds the text of one JSON object, field by field, in the order of the calls. Each field method
 * first has key() write the separator and the name, then adds its value, either directly as
 * decimal digits or through nlohmann's serializer. A value that can't be serialized doesn't stop
 * the calls; the failure is kept and finish, called once at the end, reports it in place of the
 * text.
 */
#include <fmt/format.h>

#include <charconv>
#include <velmora/cp-client/json_writer.hpp>

namespace velmora::cp_client {
namespace {

void append_decimal(std::string& text, std::uint64_t value) {
    // Room for the largest value, 18446744073709551615, which has 20 digits, so to_chars can't run
    // out of space.
    char digits[20];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    text.append(digits, end);
}

}  // namespace

JsonObjectWriter::JsonObjectWriter() : text_("{") {}

void JsonObjectWriter::string(std::string_view key, std::string_view value) {
    append(key, nlohmann::json(value));
}

// An absent value is written as null; the field itself is not left out.
void JsonObjectWriter::optional_string(std::string_view key,
                                       std::optional<std::string_view> value) {
    append(key, value ? nlohmann::json(*value) : nlohmann::json(nullptr));
}

void JsonObjectWriter::unsigned_number(std::string_view key, std::uint64_t value) {
    this->key(key);
    append_decimal(text_, value);
}

void JsonObjectWriter::bytes(std::string_view key, std::span<const std::uint8_t> value) {
    this->key(key);
    text_.push_back('[');
    for (std::size_t index = 0; index < value.size(); ++index) {
        if (index > 0) text_.push_back(',');
        append_decimal(text_, value[index]);
    }
    text_.push_back(']');
}

void JsonObjectWriter::string_list(std::string_view key, std::span<const std::string> values) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& value : values) list.push_back(value);
    append(key, list);
}

void JsonObjectWriter::json_value(std::string_view key, const nlohmann::json& value) {
    append(key, value);
}

JsonResult<std::string> JsonObjectWriter::finish() {
    if (failure_) return std::unexpected(*failure_);
    text_.push_back('}');
    // Gives the buffer away, so the writer is not to be used afterwards.
    return std::move(text_);
}

void JsonObjectWriter::key(std::string_view key) {
    if (!first_field_) text_.push_back(',');
    first_field_ = false;
    text_.append(nlohmann::json(key).dump());
    text_.push_back(':');
}

// nlohmann's serializer gives the compact form, escapes only what JSON requires and, with its
// strict handler, refuses ill-formed UTF-8 by throwing, which stays inside this writer.
void JsonObjectWriter::append(std::string_view key, const nlohmann::json& value) {
    this->key(key);
    try {
        text_.append(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
    } catch (const nlohmann::json::type_error&) {
        // Keeps the first failure only. The text now ends in a name without a value, which is
        // harmless because finish won't return it.
        if (!failure_) failure_ = JsonError{fmt::format("field `{}` is not valid UTF-8", key)};
    }
}

}  // namespace velmora::cp_client
