#pragma once
// BackendDto: the page's description of a chosen storage, tagged by "kind": "s3" and "webdav"
// with the settings the user typed, "dropbox", "gdrive" and "onedrive" with nothing (the
// account is the one linked in this session). read_backend_dto takes the object form (the
// variant's fields in any order, other keys ignored, each field a required string) or the array
// form (the tag, then the fields in order); its failure is the reader's message ("unknown
// variant `x`, expected one of `s3`, ..."), which the dispatcher wraps.
//
// require_oauth_account turns it into the stored description: S3 and WebDAV as given, a
// provider with a copy of the session's credential for it, or the user error asking to link
// that provider first. The session's credential is left in place. The values hold secrets:
// nothing here prints them.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <velmora/app/session.hpp>
#include <velmora/storage/backend_config.hpp>

namespace velmora::app {

namespace dto {
struct Dropbox {
    bool operator==(const Dropbox&) const = default;
};
struct Gdrive {
    bool operator==(const Gdrive&) const = default;
};
struct OneDrive {
    bool operator==(const OneDrive&) const = default;
};
}  // namespace dto

using BackendDto = std::variant<storage::config::S3, storage::config::WebDav, dto::Dropbox,
                                dto::Gdrive, dto::OneDrive>;

[[nodiscard]] std::expected<BackendDto, std::string> read_backend_dto(const nlohmann::json& value);

// The error text is a user error (user_error.hpp).
[[nodiscard]] std::expected<storage::BackendConfig, std::string> require_oauth_account(
    const BackendDto& choice, const Session& session);

}  // namespace velmora::app
