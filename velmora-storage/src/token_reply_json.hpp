#pragma once
// The members of a token endpoint's JSON reply that the token requests use, read by a scanner
// of our own: a general JSON parser keeps scratch copies of the texts it reads (the tokens
// among them) and frees them unwiped. Here a token is unescaped once, into room reserved up
// front for it, moved into a LockedText and the room wiped; no other copy of it is made.
//
// The body must be exactly one JSON value (RFC 8259) with optional whitespace around it, its
// arrays and objects nested at most 64 deep; the bytes of a string are taken as they come, not
// checked for UTF-8. Only the members of a top-level object are looked at; of a member given
// twice, the last counts. Pure function, callable from any thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <velmora/crypto/locked_text.hpp>

namespace velmora::storage {

struct TokenReplyJson {
    // A string member, else null.
    std::shared_ptr<const crypto::LockedText> access_token;
    std::shared_ptr<const crypto::LockedText> refresh_token;
    // An integer member without sign, fraction or exponent that fits in 64 bits, else none.
    std::optional<std::uint64_t> expires_in;
};

// A body that is not JSON: "parse error at byte {offset}: {fault}", never the text around it.
[[nodiscard]] std::expected<TokenReplyJson, std::string> read_token_reply_json(
    std::string_view body);

}  // namespace velmora::storage
