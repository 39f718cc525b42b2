/*
 * Checks that close_action trims the stored word and falls back to "keep" for what it does not
 * know. Case counts: " lock " gives "lock", but "Lock" gives "keep".
 */
#include <gtest/gtest.h>

#include <velmora/app/close_action.hpp>

namespace velmora::app::close_action_test {
namespace {

TEST(CloseActionTest, KnownWordsTrimmedElseKeep) {
    struct Case {
        const char* stored;
        const char* action;
    };
    const Case cases[] = {
        {"keep", "keep"}, {"quit", "quit"}, {" lock ", "lock"}, {"\tquit\n", "quit"},
        {"Lock", "keep"}, {"chiudi", "keep"}, {"", "keep"},      {"   ", "keep"},
    };
    for (const Case& c : cases) {
        Config config = default_config();
        config.close_action = c.stored;
        EXPECT_EQ(close_action(config), c.action) << '"' << c.stored << '"';
    }
}

}  // namespace
}  // namespace velmora::app::close_action_test
