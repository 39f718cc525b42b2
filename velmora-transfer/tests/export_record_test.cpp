/*
 * Compares export record sealing with values that the fixtures compute on their own: first the
 * manifest key derived from a disk key, then the encoded plaintext, then the sealed body. A second
 * test damages a good body and compares the error text of opening it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <velmora/transfer/export_record.hpp>
#include <velmora/transfer/manifest_codec.hpp>

#include "package_fixtures.hpp"

namespace velmora::transfer::export_record_test {
namespace {

using namespace testing;

TEST(ExportRecord, KeyAndSealedManifestMatchTheirDerivations) {
    ASSERT_EQ(manifest_associated_data().size(), 29u);
    const crypto::SymKey disk_key = fixed_key(0x10);
    const crypto::Digest golden_key = manifest_key_of(disk_key);

    const crypto::LockedKey manifest_key =
        derive_manifest_key(crypto::LockedKey(disk_key), fixed_id());
    EXPECT_TRUE(std::ranges::equal(manifest_key.view(), golden_key));

    const Bytes plaintext = fixed_manifest_plaintext();
    EXPECT_EQ(encode_manifest(fixed_manifest()), plaintext);
    const Bytes body = seal_export_record(manifest_key, plaintext);
    // Equality here needs sealing to be deterministic: the same key and plaintext must give the
    // same bytes, so a nonce drawn at random would break this line.
    EXPECT_EQ(body, sealed_body(golden_key, plaintext));
    EXPECT_EQ(open_export_record(manifest_key, body), plaintext);
}

TEST(ExportRecord, ABodyThatDoesNotOpenGivesItsText) {
    const crypto::LockedKey manifest_key(fixed_key(0x20));
    const crypto::LockedKey other_key(fixed_key(0x21));
    const Bytes body = seal_export_record(manifest_key, fixed_manifest_plaintext());
    const std::string other_account = "il pacchetto non si apre con questo account";
    const auto flipped = [&](std::size_t at) {
        // Works on a copy, so a case changes one bit of the good body and does not inherit the
        // damage of another.
        Bytes changed = body;
        changed[at] ^= 0x01;
        return changed;
    };
    // Damage at any of the tested offsets gives the same text as a wrong key. The cut body
    // differs: 10 bytes end before the nonce does, so reading fails before any key is used.
    const struct {
        const char* name;
        Bytes body;
        const crypto::LockedKey& key;
        std::string text;
    } cases[] = {
        {"another key", body, other_key, other_account},
        {"a flipped nonce byte", flipped(4), manifest_key, other_account},
        {"a flipped commitment byte", flipped(16), manifest_key, other_account},
        {"a flipped ciphertext byte", flipped(56), manifest_key, other_account},
        {"a flipped tag byte", flipped(body.size() - 1), manifest_key, other_account},
        {"a body cut inside its nonce", Bytes(body.begin(), body.begin() + 10), manifest_key,
         "io error: unexpected end of file"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto opened = open_export_record(test.key, test.body);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message(), test.text);
    }
}

}  // namespace
}  // namespace velmora::transfer::export_record_test
