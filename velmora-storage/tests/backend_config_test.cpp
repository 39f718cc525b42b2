#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>
#include <velmora/storage/backend_config.hpp>
#include <velmora/types/codec.hpp>

namespace velmora::storage::backend_config_test {
namespace {

std::vector<std::uint8_t> le_bytes(std::uint64_t value, std::size_t width) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < width; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return bytes;
}

// The stored form by hand: u32 index, then each text as a u64 count and its bytes.
std::vector<std::uint8_t> stored_form(std::uint32_t index, std::vector<std::string> texts) {
    std::vector<std::uint8_t> bytes = le_bytes(index, 4);
    for (const std::string& text : texts) {
        const auto count = le_bytes(text.size(), 8);
        bytes.insert(bytes.end(), count.begin(), count.end());
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
    return bytes;
}

TEST(BackendConfigTest, EachVariantHasItsStoredForm) {
    const struct {
        BackendConfig config;
        std::vector<std::uint8_t> stored;
    } cases[] = {
        {config::Local{}, {0, 0, 0, 0}},
        {config::S3{.endpoint = "https://s3.example.test",
                    .region = "eu-south-1",
                    .bucket = "dischi",
                    .access = "AKID",
                    .secret = "s3-secret"},
         stored_form(1, {"https://s3.example.test", "eu-south-1", "dischi", "AKID", "s3-secret"})},
        {config::Server{}, {2, 0, 0, 0}},
        {config::WebDav{.base_url = "https://dav.example.test/velmora/",
                        .username = "anna",
                        .password = "parola"},
         stored_form(3, {"https://dav.example.test/velmora/", "anna", "parola"})},
        {config::Dropbox{.refresh_token = "tok"},
         {4, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 't', 'o', 'k'}},
        {config::Gdrive{.refresh_token = "g-token"}, stored_form(5, {"g-token"})},
        {config::OneDrive{.refresh_token = ""}, stored_form(6, {""})},
    };
    for (const auto& [config, stored] : cases) {
        EXPECT_EQ(encode_record(config), stored) << "variant " << config.index();
        const auto decoded = decode_record<BackendConfig>(stored);
        ASSERT_TRUE(decoded.has_value()) << "variant " << config.index();
        EXPECT_TRUE(*decoded == config) << "variant " << config.index();
    }
}

TEST(BackendConfigTest, ListIsACountThenTheElements) {
    const std::vector<BackendConfig> list{config::Server{}, config::Local{}};
    EXPECT_EQ(encode_record(list),
              (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
}

// An account with its linked-account text has a form of its own; one without keeps the
// form above, which is how it was stored before such texts existed.
TEST(BackendConfigTest, ALinkedAccountIsStoredWithItsText) {
    const struct {
        BackendConfig config;
        std::vector<std::uint8_t> stored;
    } cases[] = {
        {config::Dropbox{.refresh_token = "tok", .account = "dbid:A1"},
         stored_form(7, {"tok", "dbid:A1"})},
        {config::Gdrive{.refresh_token = "g-token", .account = "1029"},
         stored_form(8, {"g-token", "1029"})},
        {config::OneDrive{.refresh_token = "", .account = "4f2a"}, stored_form(9, {"", "4f2a"})},
    };
    for (const auto& [config, stored] : cases) {
        EXPECT_EQ(encode_record(config), stored) << "variant " << config.index();
        const auto decoded = decode_record<BackendConfig>(stored);
        ASSERT_TRUE(decoded.has_value()) << "variant " << config.index();
        EXPECT_TRUE(*decoded == config) << "variant " << config.index();
        EXPECT_FALSE(linked_account(*decoded).empty());
    }
    const auto earlier = decode_record<BackendConfig>(stored_form(5, {"g-token"}));
    ASSERT_TRUE(earlier.has_value());
    EXPECT_TRUE(linked_account(*earlier).empty());
    // A list mixing both forms keeps each element's bytes in place.
    const std::vector<BackendConfig> list{config::Gdrive{.refresh_token = "a", .account = "x"},
                                          config::Gdrive{.refresh_token = "b"}};
    const auto round = decode_record<std::vector<BackendConfig>>(encode_record(list));
    ASSERT_TRUE(round.has_value());
    EXPECT_TRUE(*round == list);
}

TEST(BackendConfigTest, RefusesAnIndexPastTheLastVariant) {
    for (const std::uint32_t index : {10u, 0xffffffffu}) {
        const auto decoded = decode_record<BackendConfig>(le_bytes(index, 4));
        ASSERT_FALSE(decoded.has_value()) << index;
        EXPECT_EQ(decoded.error(), EncodingError::invalid_variant(index, 10));
        EXPECT_TRUE(decoded.error().message().ends_with("expected variant index 0 <= i < 10"))
            << decoded.error().message();
    }
}

TEST(BackendConfigTest, RefusesACutShortOrInvalidText) {
    const std::vector<std::uint8_t> dropbox = stored_form(4, {"refresh"});
    const struct {
        std::vector<std::uint8_t> stored;
        EncodingError::Kind kind;
    } cases[] = {
        {{2, 0, 0}, EncodingError::Kind::UnexpectedEnd},
        {std::vector<std::uint8_t>(dropbox.begin(), dropbox.begin() + 9),
         EncodingError::Kind::UnexpectedEnd},
        {std::vector<std::uint8_t>(dropbox.begin(), dropbox.end() - 1),
         EncodingError::Kind::LengthPastEnd},
        // An S3 value that stops after its region.
        {stored_form(1, {"https://s3.example.test", "eu-south-1"}),
         EncodingError::Kind::UnexpectedEnd},
        {{6, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xff}, EncodingError::Kind::InvalidUtf8},
        // A linked account that stops after its token.
        {stored_form(7, {"refresh"}), EncodingError::Kind::UnexpectedEnd},
    };
    for (const auto& [stored, kind] : cases) {
        const auto decoded = decode_record<BackendConfig>(stored);
        ASSERT_FALSE(decoded.has_value()) << stored.size();
        EXPECT_EQ(decoded.error().kind(), kind) << stored.size();
    }
}

}  // namespace
}  // namespace velmora::storage::backend_config_test
