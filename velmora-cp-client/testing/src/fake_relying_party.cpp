/*
 * Plays the server side of WebAuthn: it hands out creation and request options, then checks what
 * the authenticator sends back, using libcbor for the attestation object and libsodium for hashes
 * and Ed25519 signatures. Each options call stores a new challenge and the matching finish call
 * takes it away, so a challenge serves one attempt, even a failed one. Registration stores the
 * public key that later assertions are verified against. Refusals travel as text in std::expected.
 * The class takes no lock, so callers must serialise access to it.
 */
#include <cbor.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <velmora/cp-client/testing/fake_relying_party.hpp>

namespace velmora::cp_client::testing {
namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using Check = std::expected<void, std::string>;

// Ids are compared as text, so encoding and decoding must share this one variant.
constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
constexpr std::uint8_t kUserPresent = 0x01;
constexpr std::uint8_t kAttested = 0x40;

std::string encode(const Bytes& bytes) {
    // The length macro counts the terminating NUL that libsodium writes, and pop_back removes it
    // again. One byte needs room for 3 characters and leaves 2.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
    text.pop_back();
    return text;
}

std::optional<Bytes> decode(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string text = value.get<std::string>();
    // Large enough for valid input, because four base64 characters hold at most three bytes; the
    // surplus is cut off once the real length is known.
    Bytes bytes(text.size());
    std::size_t length = 0;
    const char* end = nullptr;
    // When given an end pointer, libsodium stops at the first character it cannot read and may
    // still report success. Comparing end with the end of the text is what rejects trailing
    // characters.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, kVariant) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

Bytes sha256(const Bytes& bytes) {
    Bytes digest(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return digest;
}

std::string random_challenge() {
    Bytes bytes(32);
    randombytes_buf(bytes.data(), bytes.size());
    return encode(bytes);
}

std::unexpected<std::string> refuse(std::string why) {
    return std::unexpected(std::move(why));
}

// The client data must be of `type`, for `challenge` and `origin`.
std::expected<Bytes, std::string> checked_client_data(const json& response, std::string_view type,
                                                      const std::optional<std::string>& challenge,
                                                      const std::string& origin) {
    // An absent field becomes a null value, which decode refuses like any other value that is not
    // a string.
    std::optional<Bytes> bytes = decode(response.value("clientDataJSON", json()));
    if (!bytes) return refuse("clientDataJSON mancante");
    const json data = json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!data.is_object()) return refuse("clientDataJSON illeggibile");
    if (data.value("type", "") != type) return refuse("tipo errato");
    // No stored challenge means that no options were requested or that an earlier finish used them
    // up, and either is refused.
    if (!challenge || data.value("challenge", "") != *challenge) return refuse("sfida errata");
    if (data.value("origin", "") != origin) return refuse("origine errata");
    // The bytes are returned as received because the assertion signature covers their hash.
    // Writing the parsed JSON out again could change spacing or key order and so the hash.
    return std::move(*bytes);
}

// Gives up one reference, which frees the whole tree when it is the last. Only items returned by
// cbor_load go in here; values found inside a map belong to that map.
struct CborRelease {
    void operator()(cbor_item_t* item) const { cbor_decref(&item); }
};
using CborItem = std::unique_ptr<cbor_item_t, CborRelease>;

// The result is borrowed from the map and must not outlive it. Keys that are not text are skipped,
// and the first match wins.
cbor_item_t* text_key_value(cbor_item_t* map, std::string_view key) {
    cbor_pair* pairs = cbor_map_handle(map);
    for (std::size_t i = 0; i < cbor_map_size(map); ++i) {
        if (!cbor_isa_string(pairs[i].key)) continue;
        // CBOR strings are not NUL-terminated, so the length has to be passed along.
        const std::string_view name(reinterpret_cast<const char*>(cbor_string_handle(pairs[i].key)),
                                    cbor_string_length(pairs[i].key));
        if (name == key) return pairs[i].value;
    }
    return nullptr;
}

// A COSE_Key map's value under an integer label.
cbor_item_t* label_value(cbor_item_t* map, std::int64_t label) {
    cbor_pair* pairs = cbor_map_handle(map);
    for (std::size_t i = 0; i < cbor_map_size(map); ++i) {
        if (!cbor_is_int(pairs[i].key)) continue;
        const auto magnitude = static_cast<std::int64_t>(cbor_get_int(pairs[i].key));
        // CBOR stores a negative number n as -1 - n, so label -2 arrives with magnitude 1 and
        // becomes -1 - 1 = -2.
        const std::int64_t value = cbor_isa_negint(pairs[i].key) ? -1 - magnitude : magnitude;
        if (value == label) return pairs[i].value;
    }
    return nullptr;
}

std::optional<std::int64_t> int_of(cbor_item_t* item) {
    // Null is accepted so that the result of label_value can be passed straight in; a missing
    // label then compares unequal to any number.
    if (item == nullptr || !cbor_is_int(item)) return std::nullopt;
    const auto magnitude = static_cast<std::int64_t>(cbor_get_int(item));
    return cbor_isa_negint(item) ? -1 - magnitude : magnitude;
}

Check check_rp_hash(const Bytes& auth_data, const std::string& rp_id, std::uint8_t flags) {
    // The fixed part is 37 bytes: a 32-byte hash, one flags byte and a 4-byte counter.
    // finish_assertion relies on this check when it reads bytes 33 to 36.
    if (auth_data.size() < 37) return refuse("authenticatorData corto");
    if (!std::equal(auth_data.begin(), auth_data.begin() + 32,
                    sha256(Bytes(rp_id.begin(), rp_id.end())).begin())) {
        return refuse("rpIdHash errato");
    }
    // All the requested bits must be set. If 0x41 is asked for and the byte is 0x01, the result is
    // 0x01 and the data is refused.
    if ((auth_data[32] & flags) != flags) return refuse("flag mancanti");
    return {};
}

// The credential id and Ed25519 key of a "none" attestation object.
std::expected<std::pair<Bytes, Bytes>, std::string> attested_key(const Bytes& object,
                                                                 const std::string& rp_id) {
    cbor_load_result loaded{};
    CborItem root(cbor_load(object.data(), object.size(), &loaded));
    // The read count must equal the input size, so bytes after the CBOR item are refused.
    if (!root || loaded.read != object.size() || !cbor_isa_map(root.get())) {
        return refuse("attestationObject illeggibile");
    }
    cbor_item_t* format = text_key_value(root.get(), "fmt");
    cbor_item_t* statement = text_key_value(root.get(), "attStmt");
    cbor_item_t* data = text_key_value(root.get(), "authData");
    if (format == nullptr || !cbor_isa_string(format) ||
        std::string_view(reinterpret_cast<const char*>(cbor_string_handle(format)),
                         cbor_string_length(format)) != "none" ||
        statement == nullptr || !cbor_isa_map(statement) || cbor_map_size(statement) != 0 ||
        data == nullptr || !cbor_isa_bytestring(data)) {
        return refuse("attestazione non \"none\"");
    }
    const Bytes auth_data(cbor_bytestring_handle(data),
                          cbor_bytestring_handle(data) + cbor_bytestring_length(data));
    // Registration also asks for the attested-data bit, since without it no credential id and key
    // follow the fixed part.
    if (Check rp = check_rp_hash(auth_data, rp_id, kUserPresent | kAttested); !rp) {
        return std::unexpected(rp.error());
    }
    // After the 37 fixed bytes come a 16-byte authenticator identifier and a 2-byte id length, so
    // the credential id starts at 55.
    if (auth_data.size() < 55) return refuse("dati della credenziale mancanti");
    // The length is big-endian: bytes 0x01 0x00 mean 256, which puts the key at 311.
    const std::size_t id_length = (std::size_t{auth_data[53]} << 8) | auth_data[54];
    const std::size_t key_at = 55 + id_length;
    // Must precede the copy below, which would otherwise run past the end when the declared length
    // is too large. It also leaves at least one byte for the key.
    if (auth_data.size() <= key_at) return refuse("chiave mancante");
    Bytes id(auth_data.begin() + 55, auth_data.begin() + static_cast<long>(key_at));
    // Unlike for the outer object, the read count is not compared here, so data after the key is
    // tolerated.
    CborItem key(cbor_load(auth_data.data() + key_at, auth_data.size() - key_at, &loaded));
    if (!key || !cbor_isa_map(key.get())) return refuse("chiave COSE illeggibile");
    cbor_item_t* x = label_value(key.get(), -2);
    // In COSE terms: key type 1 (octet key pair), algorithm -8 (EdDSA), curve 6 (Ed25519), with
    // the public key under label -2. The length test matters because signature verification takes
    // the key without a size.
    if (int_of(label_value(key.get(), 1)) != 1 || int_of(label_value(key.get(), 3)) != -8 ||
        int_of(label_value(key.get(), -1)) != 6 || x == nullptr || !cbor_isa_bytestring(x) ||
        cbor_bytestring_length(x) != crypto_sign_PUBLICKEYBYTES) {
        return refuse("chiave non Ed25519");
    }
    Bytes public_key(cbor_bytestring_handle(x),
                     cbor_bytestring_handle(x) + cbor_bytestring_length(x));
    return std::pair{std::move(id), std::move(public_key)};
}

std::uint64_t now_seconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

FakeRelyingParty::FakeRelyingParty(std::string rp_id, std::string origin)
    : rp_id_(std::move(rp_id)), origin_(std::move(origin)) {}

json FakeRelyingParty::creation_options() {
    // A second call replaces the pending challenge, so only the latest options can be finished.
    creation_challenge_ = random_challenge();
    json exclude = json::array();
    // Listing known ids lets an authenticator refuse to register the same credential twice.
    for (const StoredPasskey& passkey : passkeys_) {
        exclude.push_back({{"type", "public-key"}, {"id", passkey.id}});
    }
    return {
        {"publicKey",
         {{"rp", {{"id", rp_id_}, {"name", "Velmora"}}},
          {"user",
           {{"id", encode({7, 7, 7, 7})}, {"name", "mario@example.com"}, {"displayName", "Mario"}}},
          {"challenge", *creation_challenge_},
          {"pubKeyCredParams",
           {{{"type", "public-key"}, {"alg", -8}}, {{"type", "public-key"}, {"alg", -7}}}},
          {"timeout", 300000},
          {"attestation", "none"},
          {"excludeCredentials", exclude},
          {"authenticatorSelection",
           {{"residentKey", "discouraged"},
            {"requireResidentKey", false},
            {"userVerification", "preferred"}}}}}};
}

std::expected<void, std::string> FakeRelyingParty::finish_registration(const json& credential,
                                                                       std::string nome) {
    // Taken before any check, so a refused attempt also uses up the challenge and a retry needs
    // new options.
    const std::optional<std::string> challenge = std::exchange(creation_challenge_, std::nullopt);
    if (!credential.is_object() || credential.value("type", "") != "public-key") {
        return refuse("credenziale illeggibile");
    }
    const json response = credential.value("response", json::object());
    std::expected<Bytes, std::string> client_data =
        checked_client_data(response, "webauthn.create", challenge, origin_);
    if (!client_data) return std::unexpected(client_data.error());
    std::optional<Bytes> object = decode(response.value("attestationObject", json()));
    if (!object) return refuse("attestationObject mancante");
    auto attested = attested_key(*object, rp_id_);
    if (!attested) return std::unexpected(attested.error());
    const std::optional<Bytes> raw_id = decode(credential.value("rawId", json()));
    // The id arrives three times: as rawId, inside the attested data and as text. All must agree,
    // because later lookups use the text form.
    if (!raw_id || *raw_id != attested->first || credential.value("id", "") != encode(*raw_id)) {
        return refuse("id della credenziale errato");
    }
    // The id is stored encoded, the form in which options list it and assertions send it. The
    // signature counter starts at 0.
    passkeys_.push_back(
        {encode(attested->first), std::move(nome), now_seconds(), std::move(attested->second), 0});
    return {};
}

json FakeRelyingParty::request_options() {
    // Kept apart from the creation challenge, so a registration and an assertion can be pending
    // together.
    request_challenge_ = random_challenge();
    json allow = json::array();
    for (const StoredPasskey& passkey : passkeys_) {
        allow.push_back({{"type", "public-key"}, {"id", passkey.id}, {"transports", {"internal"}}});
    }
    return {{"publicKey",
             {{"challenge", *request_challenge_},
              {"timeout", 300000},
              {"rpId", rp_id_},
              {"allowCredentials", allow},
              {"userVerification", "preferred"}}}};
}

std::expected<void, std::string> FakeRelyingParty::finish_assertion(const json& assertion) {
    // As in registration, the challenge is used up whatever the outcome.
    const std::optional<std::string> challenge = std::exchange(request_challenge_, std::nullopt);
    if (!assertion.is_object() || assertion.value("type", "") != "public-key") {
        return refuse("asserzione illeggibile");
    }
    const auto passkey =
        std::ranges::find(passkeys_, assertion.value("id", ""), &StoredPasskey::id);
    if (passkey == passkeys_.end()) return refuse("passkey sconosciuta");
    const json response = assertion.value("response", json::object());
    std::expected<Bytes, std::string> client_data =
        checked_client_data(response, "webauthn.get", challenge, origin_);
    if (!client_data) return std::unexpected(client_data.error());
    const std::optional<Bytes> auth_data = decode(response.value("authenticatorData", json()));
    const std::optional<Bytes> signature = decode(response.value("signature", json()));
    // Verification reads a fixed number of signature bytes and takes no length, so a shorter one
    // must be stopped here.
    if (!auth_data || !signature || signature->size() != crypto_sign_BYTES) {
        return refuse("risposta incompleta");
    }
    if (Check rp = check_rp_hash(*auth_data, rp_id_, kUserPresent); !rp) return rp;
    // The signature covers the authenticator data followed by the SHA-256 of the client data, in
    // this order.
    Bytes signed_bytes = *auth_data;
    const Bytes client_hash = sha256(*client_data);
    signed_bytes.insert(signed_bytes.end(), client_hash.begin(), client_hash.end());
    if (crypto_sign_verify_detached(signature->data(), signed_bytes.data(), signed_bytes.size(),
                                    passkey->public_key.data()) != 0) {
        return refuse("firma non valida");
    }
    // Big-endian bytes: 0, 0, 1, 2 give 258. Widening before the shift keeps a high first byte
    // from overflowing a signed int.
    const std::uint32_t counter = (std::uint32_t{(*auth_data)[33]} << 24) |
                                  (std::uint32_t{(*auth_data)[34]} << 16) |
                                  (std::uint32_t{(*auth_data)[35]} << 8) | (*auth_data)[36];
    // Zero is let through, as authenticators without a counter send it. Otherwise the value must
    // grow: after 5, another 5 is refused and 6 is accepted. It is stored only once the signature
    // has been verified.
    if (counter != 0 && counter <= passkey->sign_count) return refuse("contatore non cresciuto");
    passkey->sign_count = counter;
    return {};
}

bool FakeRelyingParty::remove(const std::string& id) {
    // The number of erased entries tells a removal from an unknown id, which FakeMfaRoutes answers
    // with 404.
    return std::erase_if(passkeys_,
                         [&](const StoredPasskey& passkey) { return passkey.id == id; }) > 0;
}

}  // namespace velmora::cp_client::testing
