#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <velmora/storage/pkce_pair.hpp>

namespace velmora::storage::pkce_pair_test {
namespace {

bool is_base64url(std::string_view text) {
    return std::ranges::all_of(
        text, [](unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '_'; });
}

TEST(PkcePairTest, ChallengeOfTheRfc7636Example) {
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PkcePairTest, EachPairIsFreshAndWellFormed) {
    const PkcePair first = make_pkce_pair();
    const PkcePair second = make_pkce_pair();
    EXPECT_NE(first.verifier, second.verifier);
    for (const PkcePair& pair : {first, second}) {
        EXPECT_EQ(pair.verifier.size(), 43u);
        EXPECT_EQ(pair.challenge.size(), 43u);
        EXPECT_TRUE(is_base64url(pair.verifier)) << pair.verifier;
        EXPECT_TRUE(is_base64url(pair.challenge)) << pair.challenge;
        EXPECT_EQ(pair.challenge, pkce_challenge(pair.verifier));
    }
}

}  // namespace
}  // namespace velmora::storage::pkce_pair_test
