#pragma once
// JsonObjectWriter: writes one request record as a compact JSON object, its fields in the order
// they are added, with no whitespace anywhere. Strings are written as UTF-8 with only JSON's own
// escapes (quote, backslash, control characters); bytes as an array of decimal numbers; an
// absent optional string as null, so every key is always written. A JSON value is written as it
// is, with the keys of its objects in byte order.
//
// A string or JSON value that is not valid UTF-8 cannot be written as JSON: finish() then
// refuses the whole record, so a broken body never leaves. One writer makes one record; finish()
// hands out its text.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <velmora/cp-client/json_error.hpp>

namespace velmora::cp_client {

class JsonObjectWriter {
  public:
    JsonObjectWriter();

    void string(std::string_view key, std::string_view value);
    void optional_string(std::string_view key, std::optional<std::string_view> value);
    void unsigned_number(std::string_view key, std::uint64_t value);
    void bytes(std::string_view key, std::span<const std::uint8_t> value);
    void string_list(std::string_view key, std::span<const std::string> values);
    void json_value(std::string_view key, const nlohmann::json& value);

    [[nodiscard]] JsonResult<std::string> finish();

  private:
    void key(std::string_view key);
    void append(std::string_view key, const nlohmann::json& value);

    std::string text_;
    bool first_field_ = true;
    std::optional<JsonError> failure_;
};

}  // namespace velmora::cp_client
