#include <gtest/gtest.h>

#include <velmora/state/version_summary_json.hpp>

namespace velmora::state::version_summary_json_test {
namespace {

TEST(VersionSummaryJson, KeysInTheirOrderAndEveryGroupWritten) {
    const struct {
        VersionSummary summary;
        std::string json;
    } cases[] = {
        {{},
         R"({"added":{"names":[],"more":0},"modified":{"names":[],"more":0},)"
         R"("deleted":{"names":[],"more":0},"renamed":{"pairs":[],"more":0}})"},
        {{.added = {.names = {"/a.txt", "/b \"q\".txt"}, .more = 0},
          .modified = {.names = {"/m"}, .more = 7},
          .deleted = {.names = {"/perché"}, .more = 1},
          .renamed = {.pairs = {{"/old", "/new", true}, {"/x", "/y", false}}, .more = 2}},
         R"({"added":{"names":["/a.txt","/b \"q\".txt"],"more":0},)"
         R"("modified":{"names":["/m"],"more":7},"deleted":{"names":["/perché"],"more":1},)"
         R"("renamed":{"pairs":[["/old","/new",true],["/x","/y",false]],"more":2}})"},
        // A path that is not UTF-8 still gives valid JSON.
        {{.added = {.names = {"/a\xff"}, .more = 0}, .modified = {}, .deleted = {}, .renamed = {}},
         R"({"added":{"names":["/a)"
         "\xef\xbf\xbd"
         R"("],"more":0},"modified":{"names":[],"more":0},)"
         R"("deleted":{"names":[],"more":0},"renamed":{"pairs":[],"more":0}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(version_summary_json(c.summary), c.json);
}

}  // namespace
}  // namespace velmora::state::version_summary_json_test
