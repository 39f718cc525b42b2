/*
 * Builds the byte strings that the authenticator signs or returns. Authenticator data is assembled
 * by hand as fixed-width fields, while the COSE key and the attestation object are built as
 * libcbor maps and serialised. A new credential's key is embedded in the authenticator data, which
 * the caller can then wrap in the attestation object. The order of the add calls is the order of
 * the encoded pairs, so it has to stay canonical.
 */
#include "authenticator_data.hpp"

#include <cbor.h>
#include <sodium.h>

#include <memory>

namespace velmora::webauthn::detail {
namespace {

// The software authenticator's AAGUID: all zero, as for an authenticator without attestation.
constexpr std::array<std::uint8_t, 16> kAaguid{};

// cbor_decref takes the address of the pointer and nulls it; here that is the by-value parameter,
// so the owner's pointer is not touched.
struct CborRelease {
    void operator()(cbor_item_t* item) const { cbor_decref(&item); }
};
using CborItem = std::unique_ptr<cbor_item_t, CborRelease>;

// Hands both items over to the map. release() stops the smart pointers from dropping their
// references, cbor_move gives up the reference without freeing, and cbor_map_add takes its own,
// which leaves the map as sole owner.
void add(cbor_item_t* map, CborItem key, CborItem value) {
    const bool added = cbor_map_add(map, {cbor_move(key.release()), cbor_move(value.release())});
    (void)added;  // the maps are made with room for every pair
}

CborItem bytes(std::span<const std::uint8_t> value) {
    return CborItem(cbor_build_bytestring(value.data(), value.size()));
}

std::vector<std::uint8_t> serialise(const CborItem& item) {
    unsigned char* buffer = nullptr;
    std::size_t capacity = 0;
    const std::size_t length = cbor_serialize_alloc(item.get(), &buffer, &capacity);
    std::vector<std::uint8_t> out(buffer, buffer + length);
    // The buffer was allocated by libcbor and belongs to the caller, so it is freed once its bytes
    // are copied.
    free(buffer);
    return out;
}

// Writes the lowest `bytes` bytes, highest first: 258 (0x0102) in two bytes uses shifts 8 and 0
// and gives 01 02. Higher bits are dropped.
void append_big_endian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 32> digest{};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return digest;
}

std::vector<std::uint8_t> cose_ed25519_key(std::span<const std::uint8_t, 32> key) {
    // kty 1 = OKP, alg 3 = -8 (EdDSA), crv -1 = 6 (Ed25519), x -2 = the key.
    CborItem map(cbor_new_definite_map(4));
    add(map.get(), CborItem(cbor_build_uint8(1)), CborItem(cbor_build_uint8(1)));
    // CBOR stores a negative number n as -1 - n, so 7 encodes -8, and below 0 encodes -1 and 1
    // encodes -2. The keys 1, 3, -1, -2 encode as 01, 03, 20, 21, which is ascending and therefore
    // canonical.
    add(map.get(), CborItem(cbor_build_uint8(3)), CborItem(cbor_build_negint8(7)));
    add(map.get(), CborItem(cbor_build_negint8(0)), CborItem(cbor_build_uint8(6)));
    add(map.get(), CborItem(cbor_build_negint8(1)), bytes(key));
    return serialise(map);
}

std::vector<std::uint8_t> authenticator_data(std::string_view rp_id, std::uint8_t flags,
                                             std::uint32_t sign_count,
                                             const std::optional<AttestedCredential>& credential) {
    const std::array<std::uint8_t, 32> rp_hash =
        sha256({reinterpret_cast<const std::uint8_t*>(rp_id.data()), rp_id.size()});
    std::vector<std::uint8_t> out(rp_hash.begin(), rp_hash.end());
    // The attested-credential bit follows from the argument, so callers need not set it: 0x05
    // (present and verified) becomes 0x45 when a credential is given.
    out.push_back(credential ? static_cast<std::uint8_t>(flags | kFlagAttestedCredential) : flags);
    append_big_endian(out, sign_count, 4);
    if (credential) {
        out.insert(out.end(), kAaguid.begin(), kAaguid.end());
        // The id length has 16 bits, so an id may have at most 65535 bytes. With the 37 bytes
        // before the AAGUID and the 42-byte COSE key, the total is 97 plus the id: 113 for a
        // 16-byte id.
        append_big_endian(out, static_cast<std::uint32_t>(credential->id.size()), 2);
        out.insert(out.end(), credential->id.begin(), credential->id.end());
        const std::vector<std::uint8_t> key = cose_ed25519_key(credential->public_key);
        out.insert(out.end(), key.begin(), key.end());
    }
    return out;
}

std::vector<std::uint8_t> none_attestation_object(
    std::span<const std::uint8_t> authenticator_data) {
    CborItem map(cbor_new_definite_map(3));
    add(map.get(), CborItem(cbor_build_string("fmt")), CborItem(cbor_build_string("none")));
    // The "none" format carries an empty statement, but the key must still be there. The keys go
    // in by encoded order, which here is by length: 3, 7, then 8 characters.
    add(map.get(), CborItem(cbor_build_string("attStmt")), CborItem(cbor_new_definite_map(0)));
    add(map.get(), CborItem(cbor_build_string("authData")), bytes(authenticator_data));
    return serialise(map);
}

}  // namespace velmora::webauthn::detail
