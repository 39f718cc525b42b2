#pragma once
// Readers of the value types of account-service answers, each consuming one value from a
// JsonCursor. They accept only the exact form of their type: a string only from a JSON string,
// a bool only from true or false, a u64 only from an unsigned integer token (a sign, fraction or
// exponent is refused even when the value is whole), bytes only from an array of integers 0 to
// 255, and null only where the type is optional. read_json_value takes any value unchanged.
// On a refusal the cursor's position is unspecified: the whole record is refused with it.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/cp-client/json_reader.hpp>
#include <velmora/crypto/locked_text.hpp>

namespace velmora::cp_client {

[[nodiscard]] JsonResult<std::string> read_string(JsonCursor& in);
[[nodiscard]] JsonResult<std::optional<std::string>> read_optional_string(JsonCursor& in);
// An optional string holding a secret: it goes straight into locked memory.
[[nodiscard]] JsonResult<std::optional<crypto::LockedText>> read_optional_secret(JsonCursor& in);
[[nodiscard]] JsonResult<std::uint64_t> read_u64(JsonCursor& in);
[[nodiscard]] JsonResult<std::optional<std::uint64_t>> read_optional_u64(JsonCursor& in);
[[nodiscard]] JsonResult<bool> read_bool(JsonCursor& in);
[[nodiscard]] JsonResult<std::vector<std::uint8_t>> read_bytes(JsonCursor& in);
// Any JSON value. An object that repeats a key is refused: it could not be handed on unchanged.
[[nodiscard]] JsonResult<nlohmann::json> read_json_value(JsonCursor& in);

// The refusal of a token where `expected` should stand: "found a string, expected an array".
[[nodiscard]] JsonError unexpected_token(const JsonToken& found, std::string_view expected);

}  // namespace velmora::cp_client
