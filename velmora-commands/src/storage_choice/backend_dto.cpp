/*
 * Reads the page's choice of storage backend from JSON and turns it into a storage configuration,
 * adding linked account credentials where the backend needs them. The choice may be an object with
 * a `kind` key or an array that starts with the tag. Both forms end up as cursors at the field
 * values, in the variant's order, from which one shared function builds the result. Copies of the
 * cursor let the same object be walked twice, since `kind` may come after the fields it explains.
 * Failures are returned as text and not thrown.
 */
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/storage_choice/backend_dto.hpp>

namespace velmora::commands {
namespace {

using cp_client::JsonTokenKind;
using Failure = std::unexpected<std::string>;

constexpr std::array<std::string_view, 5> kS3Fields = {"endpoint", "region", "bucket", "access",
                                                       "secret"};
constexpr std::array<std::string_view, 3> kWebDavFields = {"base_url", "username", "password"};

// A variant as the page names it, its name in the array form's reasons and its fields in order;
// the position is the BackendDto index.
struct VariantShape {
    std::string_view tag;
    std::string_view name;
    std::span<const std::string_view> fields;
};
// The order here is shared with the switch in make_dto, so a new or moved variant must change in
// both places. The last three take no fields, as their credentials come from the session.
constexpr std::array<VariantShape, 5> kVariantShapes = {{
    {"s3", "S3", kS3Fields},
    {"webdav", "WebDav", kWebDavFields},
    {"dropbox", "Dropbox", {}},
    {"gdrive", "Gdrive", {}},
    {"onedrive", "OneDrive", {}},
}};

// A cursor at the value of each field, in the variant's order; each value is a string.
using FieldValues = std::array<std::optional<JsonCursor>, kS3Fields.size()>;

std::string unknown_variant_reason(std::string_view tag) {
    std::string reason = "unknown variant `" + std::string(tag) + "`, expected one of ";
    for (std::size_t i = 0; i < kVariantShapes.size(); ++i) {
        reason += (i == 0 ? "`" : ", `") + std::string(kVariantShapes[i].tag) + "`";
    }
    return reason;
}

// The variant the tag at the cursor names; the tag is consumed.
Read<std::size_t> variant_index(JsonCursor& tag) {
    // A tag of the wrong type is reported without being consumed, so the cursor still stands at
    // the value the message describes.
    if (tag.peek().kind != JsonTokenKind::String) {
        return Failure(read_mismatch(tag, "variant identifier"));
    }
    const std::string& text = tag.text(tag.next());
    const auto found = std::ranges::find(kVariantShapes, text, &VariantShape::tag);
    if (found == kVariantShapes.end()) return Failure(unknown_variant_reason(text));
    return static_cast<std::size_t>(found - kVariantShapes.begin());
}

// Every field of the chosen variant must be filled before this call, because the optionals are
// read without a test. Both readers return early when one is missing.
BackendDto make_dto(std::size_t index, const FieldValues& values) {
    const auto text = [&](std::size_t position) -> const std::string& {
        return values[position]->text(values[position]->peek());
    };
    switch (index) {
        case 0:
            return dto::S3{text(0), text(1), text(2), crypto::LockedText(text(3)),
                           crypto::LockedText(text(4))};
        // WebDAV uses only the first three of the five positions, in the order of kWebDavFields.
        // As with S3, the secret part goes straight into locked text.
        case 1:
            return dto::WebDav{text(0), text(1), crypto::LockedText(text(2))};
        case 2:
            return dto::Dropbox{};
        case 3:
            return dto::Gdrive{};
        default:
            return dto::OneDrive{};
    }
}

// The variant named by the object's one `kind` key, wherever it stands.
Read<std::size_t> object_variant(JsonCursor object) {
    // The cursor is a copy, so stepping past the opening brace and through the keys leaves the
    // caller's position alone for the second walk.
    object.next();
    std::optional<JsonCursor> tag;
    while (object.peek().kind != JsonTokenKind::EndObject) {
        if (object.text(object.next()) == "kind") {
            if (tag) return Failure("duplicate field `kind`");
            // Only the position is kept and the value is checked after the loop. A second `kind`
            // is therefore reported even when the first one is invalid.
            tag = object;
        }
        object.skip_value();
    }
    if (!tag) return Failure("missing field `kind`");
    return variant_index(*tag);
}

// The variant's fields of the object, walked in the order sent.
Read<FieldValues> object_fields(JsonCursor object, const VariantShape& shape) {
    // Sized for S3, the variant with the most fields. Shorter variants leave the later entries
    // empty.
    FieldValues values;
    object.next();
    while (object.peek().kind != JsonTokenKind::EndObject) {
        const std::string& key = object.text(object.next());
        const auto field = std::ranges::find(shape.fields, key);
        // Unknown keys are skipped whatever their value, and `kind` itself is one of them, as no
        // variant lists it as a field.
        if (field == shape.fields.end()) {
            object.skip_value();
            continue;
        }
        auto& value = values[static_cast<std::size_t>(field - shape.fields.begin())];
        // The duplicate test precedes the type test, so a repeated field is reported as such even
        // when its second value is not a string.
        if (value) return Failure("duplicate field `" + key + "`");
        if (object.peek().kind != JsonTokenKind::String) {
            return Failure(read_mismatch(object, Text::expected));
        }
        value = object;
        object.skip_value();
    }
    // The first gap in the variant's own order is the one reported: an S3 object with neither
    // region nor bucket names region.
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (!values[i]) return Failure("missing field `" + std::string(shape.fields[i]) + "`");
    }
    return values;
}

Read<BackendDto> read_object(JsonCursor object) {
    const auto index = object_variant(object);
    if (!index) return Failure(index.error());
    const auto values = object_fields(object, kVariantShapes[*index]);
    if (!values) return Failure(values.error());
    return make_dto(*index, *values);
}

Read<BackendDto> read_array(JsonCursor array) {
    array.next();
    // An empty array has no tag, so it gets its own message before variant_index tries to read
    // one.
    if (array.peek().kind == JsonTokenKind::EndArray) {
        return Failure("invalid length 0, expected " + std::string(BackendChoice::expected));
    }
    // Unlike the object form, the tag is read through the walking cursor itself, which then stands
    // at the first field.
    const auto index = variant_index(array);
    if (!index) return Failure(index.error());
    const VariantShape& shape = kVariantShapes[*index];
    FieldValues values;
    for (std::size_t found = 0; found < shape.fields.size(); ++found) {
        if (array.peek().kind == JsonTokenKind::EndArray) {
            // The length here counts fields without the tag: ["webdav", "a"] reports length 1
            // where 3 elements are expected.
            return Failure("invalid length " + std::to_string(found) +
                           ", expected struct variant BackendDto::" + std::string(shape.name) +
                           " with " + std::to_string(shape.fields.size()) + " elements");
        }
        if (array.peek().kind != JsonTokenKind::String) {
            return Failure(read_mismatch(array, Text::expected));
        }
        values[found] = array;
        array.skip_value();
    }
    if (array.peek().kind != JsonTokenKind::EndArray) {
        // Here the count includes the tag. ["dropbox", "x"] starts at 1 for the tag, adds the
        // extra element and reports length 2. The loop runs to the end of the array to get the
        // full number.
        std::size_t elements = 1 + shape.fields.size();
        for (; array.peek().kind != JsonTokenKind::EndArray; ++elements) array.skip_value();
        return Failure("invalid length " + std::to_string(elements) +
                       ", expected fewer elements in array");
    }
    return make_dto(*index, values);
}

// Shared by the three account-based backends. With no credential it returns an error asking the
// user to link the account first, and make_config is not called. Otherwise make_config receives a
// plain copy of the token.
std::expected<storage::BackendConfig, std::string> linked(
    const std::optional<crypto::LockedText>& credential, std::string_view provider,
    auto make_config) {
    if (!credential) {
        const app::ErrorParameter parameters[] = {{"provider", provider}};
        return Failure(app::i18n_error(
            "err.oauth.collega_prima_disco", parameters,
            "Collega prima l'account " + std::string(provider) + ", poi crea il disco."));
    }
    return make_config(std::string(credential->view()));
}

}  // namespace

Read<BackendDto> BackendChoice::read(JsonCursor& cursor) {
    const JsonTokenKind kind = cursor.peek().kind;
    if (kind != JsonTokenKind::BeginObject && kind != JsonTokenKind::BeginArray) {
        return Failure(read_mismatch(cursor, expected));
    }
    // The caller's cursor moves past the whole value before any field is examined, so it ends up
    // in the same place whether the choice turns out valid or not. The copy does the reading.
    const JsonCursor start = cursor;
    cursor.skip_value();
    return kind == JsonTokenKind::BeginObject ? read_object(start) : read_array(start);
}

std::expected<storage::BackendConfig, std::string> require_oauth_account(
    const BackendDto& choice, const app::Session& session) {
    namespace config = storage::config;
    // One overload for each variant lets std::visit refuse to compile when a BackendDto
    // alternative is not handled. The session is held by reference, which is enough because the
    // object lives only for the visit.
    struct Mapping {
        const app::Session& session;
        std::expected<storage::BackendConfig, std::string> operator()(const dto::S3& s3) const {
            // S3 and WebDAV bring their own credentials, so these two cases ignore the session and
            // cannot fail. Their locked texts are copied into ordinary strings for the
            // configuration.
            return config::S3{s3.endpoint, s3.region, s3.bucket, std::string(s3.access.view()),
                              std::string(s3.secret.view())};
        }
        std::expected<storage::BackendConfig, std::string> operator()(
            const dto::WebDav& dav) const {
            return config::WebDav{dav.base_url, dav.username, std::string(dav.password.view())};
        }
        std::expected<storage::BackendConfig, std::string> operator()(const dto::Dropbox&) const {
            // The lambda captures by reference and runs inside linked, before this call returns,
            // so the session is still there when the account is copied.
            return linked(session.dropbox_credentials, "Dropbox", [&](std::string token) {
                return config::Dropbox{std::move(token), session.dropbox_account};
            });
        }
        std::expected<storage::BackendConfig, std::string> operator()(const dto::Gdrive&) const {
            return linked(session.gdrive_credentials, "Google Drive", [&](std::string token) {
                return config::Gdrive{std::move(token), session.gdrive_account};
            });
        }
        std::expected<storage::BackendConfig, std::string> operator()(const dto::OneDrive&) const {
            return linked(session.onedrive_credentials, "OneDrive", [&](std::string token) {
                return config::OneDrive{std::move(token), session.onedrive_account};
            });
        }
    };
    return std::visit(Mapping{session}, choice);
}

}  // namespace velmora::commands
