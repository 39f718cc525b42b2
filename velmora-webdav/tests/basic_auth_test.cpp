#include "basic_auth.hpp"

#include <gtest/gtest.h>

namespace velmora::webdav::basic_auth_test {
namespace {

TEST(BasicAuthorization, IsPaddedStandardBase64OfUserColonPassword) {
    EXPECT_EQ(basic_authorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(basic_authorization("mario", ""), "Basic bWFyaW86");
    EXPECT_EQ(basic_authorization("ab", "c"), "Basic YWI6Yw==");
    EXPECT_EQ(basic_authorization("abc", "de"), "Basic YWJjOmRl");
    EXPECT_EQ(basic_authorization("u", "p\xc3\xa8?>"), "Basic dTpww6g/Pg==");
}

}  // namespace
}  // namespace velmora::webdav::basic_auth_test
