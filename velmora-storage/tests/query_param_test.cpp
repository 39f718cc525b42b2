#include <gtest/gtest.h>

#include <velmora/storage/query_param.hpp>

namespace velmora::storage::query_param_test {
namespace {

TEST(QueryParamTest, TargetPathIsThePartBeforeTheQuery) {
    EXPECT_EQ(target_path("/?code=a"), "/");
    EXPECT_EQ(target_path("/favicon.ico"), "/favicon.ico");
}

TEST(QueryParamTest, ValuesFollowTheRedirectRules) {
    struct Case {
        std::string_view target;
        std::string_view name;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"/?code=a=b", "code", "a=b"},
        {"/?code=one&code=two", "code", "one"},
        {"/?code=a%2Fb", "code", "a/b"},
        {"/?code=a+b", "code", "a b"},
        {"/?code=", "code", ""},
        {"/?code", "code", std::nullopt},
        {"/?Code=x", "code", std::nullopt},
        {"/?c%6Fde=x", "code", std::nullopt},
        {"/?code&code=late", "code", "late"},
        {"/?&&state=s1&", "state", "s1"},
        {"/?a=%zz%4", "a", "%zz%4"},
        {"/?a=%FF", "a", "\xEF\xBF\xBD"},
        {"/", "code", std::nullopt},
        {"/code=x", "code", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(query_param_value(c.target, c.name), c.value) << c.target;
    }
}

}  // namespace
}  // namespace velmora::storage::query_param_test
