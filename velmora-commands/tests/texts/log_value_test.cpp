/*
 * Checks that log_value puts one blank in place of each control character, NUL and DEL included,
 * and keeps accented letters.
 */
#include <gtest/gtest.h>

#include <string>
#include <velmora/commands/texts/log_value.hpp>

namespace velmora::commands::log_value_test {
namespace {

TEST(LogValueTest, ControlCharactersBecomeBlanksAndTheRestStays) {
    EXPECT_EQ(log_value("a\nb"), "a b");
    EXPECT_EQ(log_value(std::string("x\r\t\x01\x7f\0y", 7)), "x     y");
    EXPECT_EQ(log_value("Disco è mio"), "Disco è mio");
}

}  // namespace
}  // namespace velmora::commands::log_value_test
