/*
 * Encodes manifests to bytes and decodes them back, checking the exact size for several
 * combinations of optional fields and the error text for input that ends too early.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <velmora/transfer/manifest_codec.hpp>

#include "package_fixtures.hpp"

namespace velmora::transfer::manifest_codec_test {
namespace {

using namespace testing;

TEST(ManifestCodec, EncodedSizeFollowsThePresentFields) {
    // Sizes are 39 fixed bytes plus the name, plus 8 and the text for a description, plus 8 for
    // each number present. An absent field adds nothing. Lengths are in UTF-8 bytes, not
    // characters: "città" takes 6 and "è" takes 2, so the last row is 39 + 6 + 8 + 2 + 8 + 8 = 71.
    const struct {
        std::string nome;
        std::optional<std::string> descrizione;
        std::optional<std::uint64_t> interval;
        std::optional<std::uint64_t> size;
        std::size_t expected;
    } cases[] = {
        {"", std::nullopt, std::nullopt, std::nullopt, 39},
        {"Disco", std::nullopt, std::nullopt, std::nullopt, 39 + 5},
        {"Disco", "lavoro", std::nullopt, std::nullopt, 39 + 5 + 8 + 6},
        {"Disco", std::nullopt, 3600, std::nullopt, 39 + 5 + 8},
        {"Disco", std::nullopt, std::nullopt, 1ULL << 40, 39 + 5 + 8},
        {"città", "è", 60, 7, 39 + 6 + 8 + 2 + 8 + 8},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.nome + " " + std::to_string(test.expected));
        // The four fields that change the size are all overwritten below, so the fixture's own
        // values for them do not matter.
        state::Manifesto manifest = fixed_manifest();
        manifest.nome = test.nome;
        manifest.descrizione = test.descrizione;
        manifest.snapshot_interval_secs = test.interval;
        manifest.dimensione = test.size;

        const Bytes bytes = encode_manifest(manifest);
        EXPECT_EQ(bytes.size(), test.expected);
        EXPECT_EQ(decode_manifest(bytes), manifest);
    }
}

TEST(ManifestCodec, ACutManifestGivesTheDecodersText) {
    const Bytes bytes = encode_manifest(fixed_manifest());
    // One missing byte is enough to fail: the decoder must not return a manifest from a shortened
    // input.
    const auto decoded = decode_manifest(std::span(bytes).first(bytes.size() - 1));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(), "io error: unexpected end of file");
}

}  // namespace
}  // namespace velmora::transfer::manifest_codec_test
