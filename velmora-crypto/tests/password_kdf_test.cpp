#include <gtest/gtest.h>

#include <velmora/crypto/password_kdf.hpp>

#include "hex.hpp"

namespace velmora::crypto::password_kdf_test {
namespace {

using test_support::to_hex;

// Our salts are 16 bytes, so the expected keys were computed once with the reference
// implementation's argon2 tool over the salt "somesaltsomesalt".
Salt reference_salt() {
    constexpr std::string_view kText = "somesaltsomesalt";
    Salt salt{};
    std::copy(kText.begin(), kText.end(), salt.begin());
    return salt;
}

struct KdfVector {
    std::string_view password;
    KdfParams params;
    std::string_view key;
};

const KdfVector kReferenceVectors[] = {
    {"password",
     {.m_cost = 65536, .t_cost = 2, .p_cost = 1},
     "fc33b78139231d34b71626bd6245c1d72efa190ad605c3d8166a72adcedfa2c2"},
    // Several lanes, computed here on one thread: the key must not change.
    {"password",
     {.m_cost = 256, .t_cost = 1, .p_cost = 4},
     "5443b212508f09fe52afb2670fb6f15063e101937d81e6d542acf92862731e66"},
    // The UTF-8 bytes, unnormalised.
    {"p\xc3\xa4ssw\xc3\xb6rd",
     {.m_cost = 32, .t_cost = 1, .p_cost = 2},
     "c838b35764ca29f86f4923528668fbaf8552cf350345001466019998bb5e2bcb"},
};

TEST(PasswordKdfTest, MatchesTheReferenceImplementation) {
    for (const KdfVector& vector : kReferenceVectors) {
        const auto key = password_kdf(vector.password, reference_salt(), vector.params);
        ASSERT_TRUE(key.has_value()) << vector.password;
        EXPECT_EQ(to_hex(key->view()), vector.key) << vector.password;
    }
}

TEST(PasswordKdfTest, SaltChangesTheKey) {
    Salt other = reference_salt();
    other[15] ^= 1;
    const KdfParams cheap{.m_cost = 8, .t_cost = 1, .p_cost = 1};
    const auto a = password_kdf("password", reference_salt(), cheap);
    const auto b = password_kdf("password", other, cheap);
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(std::equal(a->view().begin(), a->view().end(), b->view().begin()));
}

// Costs outside the limits are refused before Argon2 runs. The cases just past our own
// bounds (t 65, m 4194305) would be computed by libargon2, so a missing check shows here as
// a success.
TEST(PasswordKdfTest, RefusesCostsOutsideTheLimits) {
    const KdfParams refused[] = {
        {.m_cost = 8, .t_cost = 1, .p_cost = 0},
        {.m_cost = 4194304, .t_cost = 1, .p_cost = 16777216},
        {.m_cost = 8, .t_cost = 0, .p_cost = 1},
        {.m_cost = 7, .t_cost = 1, .p_cost = 1},
        {.m_cost = 15, .t_cost = 1, .p_cost = 2},
        {.m_cost = 4194305, .t_cost = 1, .p_cost = 1},
        {.m_cost = 8, .t_cost = 65, .p_cost = 1},
        {.m_cost = 0xFFFFFFFF, .t_cost = 0xFFFFFFFF, .p_cost = 0xFFFFFFFF},
    };
    for (const KdfParams& params : refused) {
        const auto key = password_kdf("password", reference_salt(), params);
        ASSERT_FALSE(key.has_value())
            << "m " << params.m_cost << " t " << params.t_cost << " p " << params.p_cost;
        EXPECT_EQ(key.error(), CryptoError::Kdf);
    }
}

TEST(PasswordKdfTest, AcceptsTheSmallestAndLongestCosts) {
    const KdfParams accepted[] = {
        {.m_cost = 16, .t_cost = 1, .p_cost = 2},
        {.m_cost = 8, .t_cost = 64, .p_cost = 1},
    };
    for (const KdfParams& params : accepted) {
        EXPECT_TRUE(password_kdf("", reference_salt(), params).has_value())
            << "m " << params.m_cost << " t " << params.t_cost << " p " << params.p_cost;
    }
}

}  // namespace
}  // namespace velmora::crypto::password_kdf_test
