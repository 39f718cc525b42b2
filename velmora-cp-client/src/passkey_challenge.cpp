/*
 * Parses the JSON challenge of a passkey registration or sign-in into plain structs. Small readers
 * such as string_at and bytes_at check one value and carry a dotted path; larger ones combine them
 * and pass the first error text upward, so that it tells where the input was wrong.
 * read_creation_challenge and read_request_challenge return either a finished struct or that
 * error, never a half-filled one. Members that no reader looks up are ignored.
 */
#include "passkey_challenge.hpp"

#include <fmt/format.h>

#include <array>
#include <velmora/webauthn/webauthn.hpp>

#include "base64url.hpp"

namespace velmora::cp_client {
namespace {

using nlohmann::json;
using Failure = std::unexpected<std::string>;

// The default case takes in the signed, unsigned and floating-point number types, which the
// messages don't tell apart.
std::string_view type_name(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::object:
            return "an object";
        case json::value_t::array:
            return "an array";
        case json::value_t::string:
            return "a string";
        case json::value_t::boolean:
            return "a boolean";
        default:
            return "a number";
    }
}

// A null in place of the relying party id reads "publicKey.rp.id: invalid type: null, expected a
// string".
Failure wrong_type(std::string_view where, const json& found, std::string_view expected) {
    return Failure(
        fmt::format("{}: invalid type: {}, expected {}", where, type_name(found), expected));
}

// Joins "publicKey.rp" and "id" to "publicKey.rp.id"; an empty parent gives the key alone, without
// a leading dot.
std::string path(std::string_view where, std::string_view key) {
    return where.empty() ? std::string(key) : fmt::format("{}.{}", where, key);
}

// A member of an object that must be one: absent gives nothing.
const json* member(const json& object, std::string_view key) {
    // A member set to null is still found, so an optional member given as null meets the caller's
    // type check instead of counting as absent. The returned pointer refers into object and is
    // valid only while that lives unchanged.
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Returns a pointer to the caller's own value, not a copy, so value must outlive the result.
std::expected<const json*, std::string> object_at(const json& value, std::string_view where) {
    if (!value.is_object()) return wrong_type(where, value, "an object");
    return &value;
}

// The error names the parent and the absent key, as in "publicKey: missing field `rp`". The type
// of what is found is left to the caller.
std::expected<const json*, std::string> required(const json& object, std::string_view where,
                                                 std::string_view key) {
    const json* found = member(object, key);
    if (found == nullptr) return Failure(fmt::format("{}: missing field `{}`", where, key));
    return found;
}

std::expected<std::string, std::string> string_at(const json& value, std::string_view where) {
    if (!value.is_string()) return wrong_type(where, value, "a string");
    return value.get<std::string>();
}

// Bytes travel as base64url text, so there are two different errors: a value that isn't a string
// fails by type, and a string that doesn't decode fails by content.
std::expected<std::vector<std::uint8_t>, std::string> bytes_at(const json& value,
                                                               std::string_view where) {
    std::expected<std::string, std::string> text = string_at(value, where);
    if (!text) return Failure(text.error());
    std::optional<std::vector<std::uint8_t>> bytes = base64url_decode(*text);
    if (!bytes) return Failure(fmt::format("{}: invalid base64url", where));
    return std::move(*bytes);
}

// No conversion takes place: 1 and "true" are refused.
std::expected<bool, std::string> bool_at(const json& value, std::string_view where) {
    if (!value.is_boolean()) return wrong_type(where, value, "a boolean");
    return value.get<bool>();
}

// Combines the presence check with one of the typed readers. read gets the path extended by key,
// so a type error names the member itself while a missing one is reported against its parent.
template <class T>
std::expected<T, std::string> required_as(const json& object, std::string_view where,
                                          std::string_view key,
                                          std::expected<T, std::string> (*read)(const json&,
                                                                                std::string_view)) {
    std::expected<const json*, std::string> found = required(object, where, key);
    if (!found) return Failure(found.error());
    return read(**found, path(where, key));
}

// One of the names of a WebAuthn enumeration, as the index of `names` plus `first`.
std::expected<std::uint32_t, std::string> variant_at(const json& value, std::string_view where,
                                                     std::span<const std::string_view> names,
                                                     std::uint32_t first) {
    std::expected<std::string, std::string> text = string_at(value, where);
    if (!text) return Failure(text.error());
    // The match is exact and case-sensitive. The index is turned into the platform's number by
    // adding first, so the order of names decides the result and must follow the numbering it
    // stands for.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == *text) return first + static_cast<std::uint32_t>(i);
    }
    return Failure(fmt::format("{}: unknown variant `{}`, expected one of {}", where, *text,
                               fmt::join(names, ", ")));
}

// Position matters: variant_at adds the index to kUserVerificationRequired, so "preferred" yields
// that constant plus 1 and "discouraged" plus 2. Reordering the names would silently request
// another level.
constexpr std::array<std::string_view, 3> kUserVerification = {"required", "preferred",
                                                               "discouraged"};
// Counted from kAttachmentPlatform in the same way, so "cross-platform" yields that constant plus
// 1.
constexpr std::array<std::string_view, 2> kAttachment = {"platform", "cross-platform"};
// Read with a first value of 1, so the three names give 1, 2 and 3 in this order.
constexpr std::array<std::string_view, 3> kCredProtect = {
    "userVerificationOptional", "userVerificationOptionalWithCredentialIDList",
    "userVerificationRequired"};

// An unmatched name gives 0, which changes nothing when combined with |. A new transport name
// therefore doesn't make the whole challenge fail, unlike an unknown name in variant_at.
std::uint32_t transport_bit(std::string_view name) {
    struct Named {
        std::string_view name;
        std::uint32_t bit;
    };
    constexpr std::array<Named, 6> kTransports = {{{"usb", webauthn::kTransportUsb},
                                                   {"nfc", webauthn::kTransportNfc},
                                                   {"ble", webauthn::kTransportBle},
                                                   {"internal", webauthn::kTransportInternal},
                                                   {"hybrid", webauthn::kTransportHybrid},
                                                   {"test", webauthn::kTransportTest}}};
    for (const Named& known : kTransports) {
        if (known.name == name) return known.bit;
    }
    return 0;  // "unknown" and names of later transports
}

// type and id are required, while transports may be absent and then adds no bits. The type text is
// stored as given, without comparing it with a known name.
std::expected<CredentialDescriptor, std::string> descriptor_at(const json& value,
                                                               std::string_view where) {
    if (!value.is_object()) return wrong_type(where, value, "an object");
    CredentialDescriptor out;
    std::expected<std::string, std::string> type = required_as(value, where, "type", string_at);
    if (!type) return Failure(type.error());
    out.type = std::move(*type);
    std::expected<std::vector<std::uint8_t>, std::string> id =
        required_as(value, where, "id", bytes_at);
    if (!id) return Failure(id.error());
    out.id = std::move(*id);
    if (const json* transports = member(value, "transports")) {
        const std::string at = path(where, "transports");
        if (!transports->is_array()) return wrong_type(at, *transports, "an array");
        // Each name adds its bit, so order and duplicates don't matter: ["usb", "nfc", "usb"]
        // gives the USB and NFC bits. An element that isn't a string is an error even though an
        // unknown string is not.
        for (const json& name : *transports) {
            std::expected<std::string, std::string> text = string_at(name, at);
            if (!text) return Failure(text.error());
            out.transports |= transport_bit(*text);
        }
    }
    return out;
}

// An absent list and an empty one both give an empty vector. One malformed entry fails the whole
// list, and the path in its error names the list but not the entry's position.
std::expected<std::vector<CredentialDescriptor>, std::string> descriptors_at(const json& object,
                                                                             std::string_view where,
                                                                             std::string_view key) {
    std::vector<CredentialDescriptor> out;
    const json* list = member(object, key);
    if (list == nullptr) return out;
    const std::string at = path(where, key);
    if (!list->is_array()) return wrong_type(at, *list, "an array");
    for (const json& element : *list) {
        std::expected<CredentialDescriptor, std::string> descriptor = descriptor_at(element, at);
        if (!descriptor) return Failure(descriptor.error());
        out.push_back(std::move(*descriptor));
    }
    return out;
}

// "publicKey" of a challenge, which must be an object holding one.
std::expected<const json*, std::string> public_key_of(const json& value) {
    std::expected<const json*, std::string> outer = object_at(value, "challenge");
    if (!outer) return outer;
    std::expected<const json*, std::string> options = required(**outer, "challenge", "publicKey");
    if (!options) return options;
    // From here on error paths start at "publicKey" and no longer at "challenge", which keeps them
    // short. The pointer refers into the caller's JSON.
    return object_at(**options, "publicKey");
}

// Fills out in two steps, first the relying party and then the user, each after all of its members
// have been read. On a failure out may hold the first part, so the caller must drop it.
std::expected<void, std::string> read_rp_and_user(const json& options, CreationChallenge& out) {
    std::expected<const json*, std::string> rp = required(options, "publicKey", "rp");
    if (!rp) return Failure(rp.error());
    // Checked before its members are looked up, so that a relying party of the wrong type isn't
    // reported as a missing id.
    if (!(*rp)->is_object()) return wrong_type("publicKey.rp", **rp, "an object");
    std::expected<std::string, std::string> rp_id =
        required_as(**rp, "publicKey.rp", "id", string_at);
    if (!rp_id) return Failure(rp_id.error());
    std::expected<std::string, std::string> rp_name =
        required_as(**rp, "publicKey.rp", "name", string_at);
    if (!rp_name) return Failure(rp_name.error());
    out.rp_id = std::move(*rp_id);
    out.rp_name = std::move(*rp_name);

    std::expected<const json*, std::string> user = required(options, "publicKey", "user");
    if (!user) return Failure(user.error());
    if (!(*user)->is_object()) return wrong_type("publicKey.user", **user, "an object");
    // The user id is binary and goes through base64url, unlike the two names, which are kept as
    // text.
    std::expected<std::vector<std::uint8_t>, std::string> id =
        required_as(**user, "publicKey.user", "id", bytes_at);
    if (!id) return Failure(id.error());
    std::expected<std::string, std::string> name =
        required_as(**user, "publicKey.user", "name", string_at);
    if (!name) return Failure(name.error());
    std::expected<std::string, std::string> display =
        required_as(**user, "publicKey.user", "displayName", string_at);
    if (!display) return Failure(display.error());
    out.user_id = std::move(*id);
    out.user_name = std::move(*name);
    out.user_display_name = std::move(*display);
    return {};
}

// The list must be present but may be empty. Entries keep their given order, which WebAuthn treats
// as the order of preference.
std::expected<void, std::string> read_parameters(const json& options, CreationChallenge& out) {
    std::expected<const json*, std::string> list =
        required(options, "publicKey", "pubKeyCredParams");
    if (!list) return Failure(list.error());
    constexpr std::string_view kAt = "publicKey.pubKeyCredParams";
    if (!(*list)->is_array()) return wrong_type(kAt, **list, "an array");
    for (const json& parameter : **list) {
        if (!parameter.is_object()) return wrong_type(kAt, parameter, "an object");
        std::expected<std::string, std::string> type =
            required_as(parameter, kAt, "type", string_at);
        if (!type) return Failure(type.error());
        std::expected<const json*, std::string> alg = required(parameter, kAt, "alg");
        if (!alg) return Failure(alg.error());
        // The type test comes first, so 2.5 is refused before any comparison. The range test comes
        // before the narrowing get below: -7 passes, while 2147483648 is one above INT32_MAX and
        // fails instead of wrapping.
        if (!(*alg)->is_number_integer() || **alg < INT32_MIN || **alg > INT32_MAX) {
            return wrong_type(path(kAt, "alg"), **alg, "a COSE algorithm number");
        }
        out.parameters.emplace_back(std::move(*type), (*alg)->get<std::int32_t>());
    }
    return {};
}

// Each member is optional and on its own. Without authenticatorSelection, out keeps the values it
// came with.
std::expected<void, std::string> read_selection(const json& options, CreationChallenge& out) {
    const json* selection = member(options, "authenticatorSelection");
    if (selection == nullptr) return {};
    constexpr std::string_view kAt = "publicKey.authenticatorSelection";
    if (!selection->is_object()) return wrong_type(kAt, *selection, "an object");
    if (const json* attachment = member(*selection, "authenticatorAttachment")) {
        auto value = variant_at(*attachment, path(kAt, "authenticatorAttachment"), kAttachment,
                                webauthn::kAttachmentPlatform);
        if (!value) return Failure(value.error());
        out.attachment = *value;
    }
    if (const json* resident = member(*selection, "requireResidentKey")) {
        auto value = bool_at(*resident, path(kAt, "requireResidentKey"));
        if (!value) return Failure(value.error());
        out.require_resident_key = *value;
    }
    out.user_verification = webauthn::kUserVerificationPreferred;  // WebAuthn's default
    // A given value replaces the default set above, so that assignment has to come first.
    if (const json* verification = member(*selection, "userVerification")) {
        auto value = variant_at(*verification, path(kAt, "userVerification"), kUserVerification,
                                webauthn::kUserVerificationRequired);
        if (!value) return Failure(value.error());
        out.user_verification = *value;
    }
    return {};
}

// The extensions are independent of each other, and an absent one leaves its field in out as it
// was. A present flag is stored even when it is false.
std::expected<void, std::string> read_creation_extensions(const json& options,
                                                          CreationChallenge& out) {
    const json* extensions = member(options, "extensions");
    if (extensions == nullptr) return {};
    constexpr std::string_view kAt = "publicKey.extensions";
    if (!extensions->is_object()) return wrong_type(kAt, *extensions, "an object");
    if (const json* policy = member(*extensions, "credentialProtectionPolicy")) {
        // The path names the policy member, and the result is 1 for "userVerificationOptional" up
        // to 3 for "userVerificationRequired".
        auto value = variant_at(*policy, path(kAt, "credentialProtectionPolicy"), kCredProtect, 1);
        if (!value) return Failure(value.error());
        bool enforce = false;
        // The enforce flag is read only together with a policy and defaults to false; given
        // without a policy it is ignored, its type included.
        if (const json* given = member(*extensions, "enforceCredentialProtectionPolicy")) {
            auto read = bool_at(*given, path(kAt, "enforceCredentialProtectionPolicy"));
            if (!read) return Failure(read.error());
            enforce = *read;
        }
        out.cred_protect = webauthn::CredProtectRequest{*value, enforce};
    }
    if (const json* hmac = member(*extensions, "hmacCreateSecret")) {
        auto value = bool_at(*hmac, path(kAt, "hmacCreateSecret"));
        if (!value) return Failure(value.error());
        out.hmac_create_secret = *value;
    }
    if (const json* pin = member(*extensions, "minPinLength")) {
        auto value = bool_at(*pin, path(kAt, "minPinLength"));
        if (!value) return Failure(value.error());
        out.min_pin_length = *value;
    }
    if (const json* props = member(*extensions, "credProps")) {
        auto value = bool_at(*props, path(kAt, "credProps"));
        if (!value) return Failure(value.error());
        out.cred_props = *value;
    }
    return {};
}

// Checks the member without storing it: absent or "conditional" passes, and another text such as
// "silent" is an error. It sits beside publicKey, so this takes the whole challenge and not the
// options.
std::expected<void, std::string> read_mediation(const json& challenge) {
    const json* mediation = member(challenge, "mediation");
    if (mediation == nullptr) return {};
    // A one-name list lets variant_at do the type check and word the error; the index it returns
    // is not used.
    constexpr std::array<std::string_view, 1> kMediation = {"conditional"};
    auto value = variant_at(*mediation, "challenge.mediation", kMediation, 0);
    if (!value) return Failure(value.error());
    return {};
}

}  // namespace

// The order of the steps decides which error is reported when several members are wrong. The
// result holds its own strings and bytes.
std::expected<CreationChallenge, std::string> read_creation_challenge(const json& value) {
    std::expected<const json*, std::string> options = public_key_of(value);
    if (!options) return Failure(options.error());
    CreationChallenge out;
    if (auto read = read_rp_and_user(**options, out); !read) return Failure(read.error());
    auto challenge = required_as(**options, "publicKey", "challenge", bytes_at);
    if (!challenge) return Failure(challenge.error());
    out.challenge = std::move(*challenge);
    if (auto read = read_parameters(**options, out); !read) return Failure(read.error());
    // An absent exclude list is accepted and leaves out.exclude empty.
    auto exclude = descriptors_at(**options, "publicKey", "excludeCredentials");
    if (!exclude) return Failure(exclude.error());
    out.exclude = std::move(*exclude);
    if (auto read = read_selection(**options, out); !read) return Failure(read.error());
    if (auto read = read_creation_extensions(**options, out); !read) return Failure(read.error());
    return out;
}

// The relying party id comes from rpId directly under publicKey here, not from an rp object as in
// creation, and it is required.
std::expected<RequestChallenge, std::string> read_request_challenge(const json& value) {
    std::expected<const json*, std::string> options = public_key_of(value);
    if (!options) return Failure(options.error());
    // Takes value rather than the options found above, because mediation is a sibling of
    // publicKey.
    if (auto read = read_mediation(value); !read) return Failure(read.error());
    RequestChallenge out;
    auto challenge = required_as(**options, "publicKey", "challenge", bytes_at);
    if (!challenge) return Failure(challenge.error());
    out.challenge = std::move(*challenge);
    auto rp_id = required_as(**options, "publicKey", "rpId", string_at);
    if (!rp_id) return Failure(rp_id.error());
    out.rp_id = std::move(*rp_id);
    // An absent list gives an empty out.allow, so a challenge that names no credentials is still
    // accepted.
    auto allow = descriptors_at(**options, "publicKey", "allowCredentials");
    if (!allow) return Failure(allow.error());
    out.allow = std::move(*allow);
    out.user_verification = webauthn::kUserVerificationPreferred;  // WebAuthn's default
    // userVerification stands directly in the options here, not under authenticatorSelection, but
    // uses the same names and numbering. An unknown name is an error and doesn't fall back to the
    // default.
    if (const json* verification = member(**options, "userVerification")) {
        auto read = variant_at(*verification, "publicKey.userVerification", kUserVerification,
                               webauthn::kUserVerificationRequired);
        if (!read) return Failure(read.error());
        out.user_verification = *read;
    }
    if (const json* extensions = member(**options, "extensions")) {
        if (!extensions->is_object())
            return wrong_type("publicKey.extensions", *extensions, "an object");
        // app_id is set only when the member is present, which lets the sign-in code skip the U2F
        // options otherwise. Other extensions are passed over without an error.
        if (const json* app_id = member(*extensions, "appid")) {
            auto read = string_at(*app_id, "publicKey.extensions.appid");
            if (!read) return Failure(read.error());
            out.app_id = std::move(*read);
        }
    }
    return out;
}

}  // namespace velmora::cp_client
