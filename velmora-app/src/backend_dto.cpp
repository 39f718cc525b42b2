/*
 * Reads a disk's backend choice from JSON and turns it into a storage configuration.
 * read_backend_dto accepts an object tagged by "kind" or an array whose first element is the tag;
 * both forms resolve the tag to an index and share read_variant, each supplying a callback that
 * fetches the text at a given field position. require_oauth_account then passes S3 and WebDAV
 * through unchanged and fills the other three kinds with the credentials linked in the session.
 * Failures travel back as text.
 */
#include <array>
#include <velmora/app/backend_dto.hpp>
#include <velmora/app/user_error.hpp>

#include <velmora/app/json_reasons.hpp>

namespace velmora::app {
namespace {

using Failure = std::unexpected<std::string>;

// The position in this list is the variant index that read_variant switches on and that
// kFieldCounts, kFieldNames and kVariantNames are indexed by, so a kind added or moved here has to
// be added or moved there too.
constexpr std::array<std::string_view, 5> kKinds = {"s3", "webdav", "dropbox", "gdrive",
                                                    "onedrive"};

Failure invalid_type(const nlohmann::json& value, std::string_view expected) {
    return Failure(invalid_type_reason(value, expected));
}

// The match is exact and case-sensitive: "s3" gives 0 and "webdav" 1, while "S3" is an unknown
// variant whose error lists the accepted names.
std::expected<std::size_t, std::string> kind_index(const nlohmann::json& tag) {
    if (!tag.is_string()) return invalid_type(tag, "variant identifier");
    const auto& text = tag.get_ref<const std::string&>();
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (kKinds[i] == text) return i;
    }
    std::string expected = "one of ";
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        expected += (i == 0 ? "`" : ", `") + std::string(kKinds[i]) + "`";
    }
    return Failure("unknown variant `" + text + "`, expected " + expected);
}

// The variant's fields in their order, each text from `field(position)`; the first failure ends it.
template <class Config, class Field>
std::expected<BackendDto, std::string> read_fields(Field field) {
    Config config;
    std::optional<std::string> failure;
    std::size_t position = 0;
    // Config::fields() is a tuple of member pointers; std::apply unpacks it and the comma fold
    // runs read_one on them from left to right, which is what ties each position to its member.
    std::apply(
        [&](auto... members) {
            const auto read_one = [&](auto member) {
                // The fold cannot stop early, so after a failure the remaining members are skipped
                // here and the first error is the one reported.
                if (failure) return;
                auto text = field(position++);
                if (text) {
                    config.*member = std::move(*text);
                } else {
                    failure = std::move(text.error());
                }
            };
            (read_one(members), ...);
        },
        Config::fields());
    if (failure) return Failure(std::move(*failure));
    return config;
}

template <class Field>
std::expected<BackendDto, std::string> read_variant(std::size_t index, Field field) {
    switch (index) {
        case 0:
            return read_fields<storage::config::S3>(field);
        case 1:
            return read_fields<storage::config::WebDav>(field);
        case 2:
            return dto::Dropbox{};
        case 3:
            return dto::Gdrive{};
        default:
            return dto::OneDrive{};
    }
}

// Rows follow kKinds and columns follow the order of Config::fields(), since the position is the
// only link between a name and the member it fills.
constexpr std::array<std::array<std::string_view, 5>, 2> kFieldNames = {{
    {"endpoint", "region", "bucket", "access", "secret"},
    {"base_url", "username", "password"},
}};
constexpr std::array<std::size_t, 5> kFieldCounts = {5, 3, 0, 0, 0};
// Two names are enough: they are used only when an array has too few fields, which cannot happen
// to a kind that wants none.
constexpr std::array<std::string_view, 2> kVariantNames = {"S3", "WebDav"};

// Only the tag and the variant's own fields are looked up, so other keys in the object are
// ignored.
std::expected<BackendDto, std::string> read_object(const nlohmann::json& value) {
    const auto tag = value.find("kind");
    if (tag == value.end()) return Failure("missing field `kind`");
    auto index = kind_index(*tag);
    if (!index) return Failure(index.error());
    return read_variant(*index,
                        [&](std::size_t position) -> std::expected<std::string, std::string> {
                            const std::string_view name = kFieldNames[*index][position];
                            const auto field = value.find(name);
                            if (field == value.end())
                                return Failure("missing field `" + std::string(name) + "`");
                            if (!field->is_string()) return invalid_type(*field, "a string");
                            return field->get<std::string>();
                        });
}

std::expected<BackendDto, std::string> read_array(const nlohmann::json& value) {
    if (value.empty())
        return Failure("invalid length 0, expected internally tagged enum BackendDto");
    auto index = kind_index(value.front());
    if (!index) return Failure(index.error());
    // The tag is not a field: ["webdav", "u"] has one field where three are wanted, and the error
    // says length 1. An array that is too long reports its whole size instead, tag included.
    const std::size_t fields = value.size() - 1;
    const std::size_t wanted = kFieldCounts[*index];
    if (fields > wanted)
        return Failure("invalid length " + std::to_string(value.size()) +
                       ", expected fewer elements in array");
    if (fields < wanted)
        return Failure("invalid length " + std::to_string(fields) + ", expected struct variant " +
                       "BackendDto::" + std::string(kVariantNames[*index]) + " with " +
                       std::to_string(wanted) + " elements");
    return read_variant(*index,
                        [&](std::size_t position) -> std::expected<std::string, std::string> {
                            // Position 0 is element 1, just past the tag.
                            const nlohmann::json& field = value.at(position + 1);
                            if (!field.is_string()) return invalid_type(field, "a string");
                            return field.get<std::string>();
                        });
}

// Without a credential the user is told to link that provider's account first; otherwise
// make_config receives a copy of the credential's text as a string.
std::expected<storage::BackendConfig, std::string> linked(
    const std::optional<crypto::LockedText>& credential, std::string_view provider,
    auto make_config) {
    if (!credential) {
        const ErrorParameter parameters[] = {{"provider", provider}};
        return Failure(i18n_error(
            "err.oauth.collega_prima_disco", parameters,
            "Collega prima l'account " + std::string(provider) + ", poi crea il disco."));
    }
    return make_config(std::string(credential->view()));
}

}  // namespace

std::expected<BackendDto, std::string> read_backend_dto(const nlohmann::json& value) {
    if (value.is_object()) return read_object(value);
    if (value.is_array()) return read_array(value);
    return invalid_type(value, "internally tagged enum BackendDto");
}

std::expected<storage::BackendConfig, std::string> require_oauth_account(const BackendDto& choice,
                                                                         const Session& session) {
    using namespace storage::config;
    // One overload for each kind of choice; std::visit needs a match for every alternative, so a
    // new kind without an overload here does not compile.
    struct Mapping {
        const Session& session;
        std::expected<storage::BackendConfig, std::string> operator()(const S3& s3) const {
            return s3;
        }
        std::expected<storage::BackendConfig, std::string> operator()(const WebDav& dav) const {
            return dav;
        }
        // The choice itself carries no fields for this kind; its token comes from the session
        // alone.
        std::expected<storage::BackendConfig, std::string> operator()(const dto::Dropbox&) const {
            return linked(session.dropbox_credentials, "Dropbox",
                          [](std::string token) { return Dropbox{std::move(token)}; });
        }
        std::expected<storage::BackendConfig, std::string> operator()(const dto::Gdrive&) const {
            return linked(session.gdrive_credentials, "Google Drive",
                          [](std::string token) { return Gdrive{std::move(token)}; });
        }
        std::expected<storage::BackendConfig, std::string> operator()(const dto::OneDrive&) const {
            return linked(session.onedrive_credentials, "OneDrive",
                          [](std::string token) { return OneDrive{std::move(token)}; });
        }
    };
    return std::visit(Mapping{session}, choice);
}

}  // namespace velmora::app
