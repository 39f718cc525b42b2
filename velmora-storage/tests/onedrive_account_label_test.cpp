#include <gtest/gtest.h>

#include <velmora/storage/onedrive_account_label.hpp>

namespace velmora::storage::onedrive_account_label_test {
namespace {

TEST(OneDriveAccountLabelTest, FirstStringOfNameMailAndPrincipal) {
    const struct {
        const char* reply;
        std::optional<std::string> label;
    } cases[] = {
        {R"({"owner":{"user":{"displayName":"Anna","email":"a@x.it"}}})", "Anna"},
        {R"({"owner":{"user":{"displayName":null,"email":"a@x.it"}}})", "a@x.it"},
        {R"({"owner":{"user":{"displayName":5,"userPrincipalName":"anna@x.it"}}})", "anna@x.it"},
        {R"({"owner":{"user":{}}})", std::nullopt},
        {R"({"id":"drive"})", std::nullopt},
        {R"({"owner":"me"})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(onedrive_account_visitor(c.reply), c.label) << c.reply;
}

}  // namespace
}  // namespace velmora::storage::onedrive_account_label_test
