#pragma once
// BackendConfig: the stored description of one storage of a disk, kept in the disk's catalog
// entry and in a pending move. Its stored form is the compact record encoding of the variant:
// a u32 index (the position below), then the variant's texts in field order. A provider
// account with a linked-account text is stored under its own index plus 3 (7 Dropbox,
// 8 Google Drive, 9 OneDrive), its refresh token then that text; without one it keeps the form
// it had before such texts existed, so stored descriptions of either age read back as written.
// Reading refuses an index above 9 as an invalid variant.
//
// The values hold credentials (S3 secret key, WebDAV password, OAuth refresh tokens): they
// live only inside sealed records, and nothing may print or log them, which is why these
// types have no text form.

#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <velmora/types/codec.hpp>

namespace velmora::storage {

namespace config {

// The space's own local back end.
struct Local {
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const Local&) const = default;
};

// An S3-compatible object store.
struct S3 {
    std::string endpoint;
    std::string region;
    std::string bucket;
    std::string access;  // access key id
    std::string secret;  // secret access key

    static constexpr auto fields() {
        return std::tuple{&S3::endpoint, &S3::region, &S3::bucket, &S3::access, &S3::secret};
    }
    bool operator==(const S3&) const = default;
};

// The account service's chunk store of the signed-in account.
struct Server {
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const Server&) const = default;
};

// A WebDAV folder reached with Basic authentication.
struct WebDav {
    std::string base_url;
    std::string username;
    std::string password;

    static constexpr auto fields() {
        return std::tuple{&WebDav::base_url, &WebDav::username, &WebDav::password};
    }
    bool operator==(const WebDav&) const = default;
};

// Linked provider accounts, each reached with the refresh token obtained when it was linked.
// `account` is fixed when the account is linked, from the provider's own identifier of the
// signed-in user, so the back end's id stays the account's whatever list it is opened in and
// however often its token rotates; accounts linked before it existed have none. `fields()` is
// the form without it (see Codec<BackendConfig> below).
struct Dropbox {
    std::string refresh_token;
    std::string account{};

    static constexpr auto fields() { return std::tuple{&Dropbox::refresh_token}; }
    bool operator==(const Dropbox&) const = default;
};

struct Gdrive {
    std::string refresh_token;
    std::string account{};

    static constexpr auto fields() { return std::tuple{&Gdrive::refresh_token}; }
    bool operator==(const Gdrive&) const = default;
};

struct OneDrive {
    std::string refresh_token;
    std::string account{};

    static constexpr auto fields() { return std::tuple{&OneDrive::refresh_token}; }
    bool operator==(const OneDrive&) const = default;
};

}  // namespace config

// The order is the stored variant index: never reorder.
using BackendConfig = std::variant<config::Local, config::S3, config::Server, config::WebDav,
                                   config::Dropbox, config::Gdrive, config::OneDrive>;

// The linked-account text of a provider account; empty for every other storage and for
// accounts linked before such texts existed.
[[nodiscard]] std::string_view linked_account(const BackendConfig& config);

}  // namespace velmora::storage

namespace velmora {

template <>
struct Codec<storage::BackendConfig> {
    static void write(Encoder& encoder, const storage::BackendConfig& config);
    static std::expected<storage::BackendConfig, EncodingError> read(Decoder& decoder);
};

}  // namespace velmora
