#include "quota_props.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::webdav::quota_props_test {
namespace {

std::string answer(std::string_view props) {
    return R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:"><d:response><d:href>/</d:href>)"
           R"(<d:propstat><d:prop>)" +
           std::string(props) + "</d:prop></d:propstat></d:response></d:multistatus>";
}

TEST(ReadQuotaProps, ReadsBothPropertiesAndTheirSum) {
    using storage::QuotaInfo;
    const struct {
        std::string text;
        QuotaInfo quota;
    } cases[] = {
        {answer("<d:quota-used-bytes>123</d:quota-used-bytes>"
                "<d:quota-available-bytes>456</d:quota-available-bytes>"),
         {123, 579, 456}},
        {answer("<d:quota-used-bytes> +7 </d:quota-used-bytes>"), {7, std::nullopt, std::nullopt}},
        {answer("<x:quota-available-bytes xmlns:x=\"DAV:\">9</x:quota-available-bytes>"),
         {std::nullopt, std::nullopt, 9}},
        {answer("<d:quota-used-bytes>18446744073709551615</d:quota-used-bytes>"
                "<d:quota-available-bytes>1</d:quota-available-bytes>"),
         {18446744073709551615u, std::nullopt, 1}},
        {answer("<d:quota-used-bytes>12.5</d:quota-used-bytes>"
                "<d:quota-available-bytes>-1</d:quota-available-bytes>"),
         {}},
        {answer("<d:quota-used-bytes>18446744073709551616</d:quota-used-bytes>"), {}},
        {answer("<d:quota-used-bytes/><d:quota-available-bytes/>"), {}},
        {answer("<d:quota-used-bytes>5</d:quota-used-bytes><d:quota-used-bytes>6</"
                "d:quota-used-bytes>"),
         {6, std::nullopt, std::nullopt}},
        {answer("<d:quota-used-bytes>5</d:quota-used-bytes><d:quota-used-bytes>x</"
                "d:quota-used-bytes>"),
         {}},
        {"<d:multistatus xmlns:d=\"DAV:\"><d:quota-used-bytes>5</d:quota-used-bytes><d:prop",
         {5, std::nullopt, std::nullopt}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_quota_props(c.text), c.quota) << c.text;
    }
}

}  // namespace
}  // namespace velmora::webdav::quota_props_test
