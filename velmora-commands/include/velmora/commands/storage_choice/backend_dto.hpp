#pragma once
// BackendDto: the page's description of a chosen storage, tagged by "kind": "s3" and "webdav"
// with the settings the user typed, "dropbox", "gdrive" and "onedrive" with nothing (the
// account is the one linked in this session). The typed secrets (S3 access and secret key,
// WebDAV password) sit in locked memory until require_oauth_account builds the stored
// description; nothing here prints any field's value.
//
// BackendChoice reads one from a command's arguments (arguments.hpp), from the call's tokens,
// so a key sent twice is seen:
//   - object form: `kind` first, wherever it stands ("missing field `kind`", "duplicate field
//     `kind`", "unknown variant `{tag}`, expected one of `s3`, `webdav`, `dropbox`, `gdrive`,
//     `onedrive`"), then the variant's fields by name, walked in the order sent: a field sent
//     again fails with "duplicate field `{field}`" there, one that is no string with
//     "invalid type: {found}, expected a string"; after the walk the first field missing in
//     the variant's order fails with "missing field `{field}`". Other keys are ignored, and
//     for the three providers every key but `kind` is.
//   - array form: the tag, then the fields in the variant's order, each a string; too few give
//     "invalid length {fields}, expected struct variant BackendDto::S3 with 5 elements" (or
//     ::WebDav with 3), too many "invalid length {elements}, expected fewer elements in array".
//   - anything else: "invalid type: {found}, expected internally tagged enum BackendDto".
// A list of them is List<BackendChoice>, which the first bad element fails as a whole.
//
// require_oauth_account turns one into the stored description: S3 and WebDAV as typed, a
// provider with a copy of the session's credential and linked-account id for it (the id names
// the storage "{kind}:{account}"; empty when the link learnt none), or the user error asking to
// link that provider first ("err.oauth.collega_prima_disco" with `provider`). The session's
// credential is left in place.

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <velmora/app/session.hpp>
#include <velmora/commands/arguments.hpp>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/backend_config.hpp>

namespace velmora::commands {

namespace dto {
struct S3 {
    std::string endpoint;
    std::string region;
    std::string bucket;
    crypto::LockedText access{""};
    crypto::LockedText secret{""};
};
struct WebDav {
    std::string base_url;
    std::string username;
    crypto::LockedText password{""};
};
struct Dropbox {};
struct Gdrive {};
struct OneDrive {};
}  // namespace dto

using BackendDto = std::variant<dto::S3, dto::WebDav, dto::Dropbox, dto::Gdrive, dto::OneDrive>;

struct BackendChoice {
    using type = BackendDto;
    static constexpr std::string_view expected = "internally tagged enum BackendDto";
    static Read<type> read(JsonCursor& cursor);
};

// The error text is a user error (app/user_error.hpp).
[[nodiscard]] std::expected<storage::BackendConfig, std::string> require_oauth_account(
    const BackendDto& choice, const app::Session& session);

}  // namespace velmora::commands
