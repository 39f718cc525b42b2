#include <gtest/gtest.h>

#include <velmora/crypto/header_error.hpp>

namespace velmora::crypto::header_error_test {
namespace {

TEST(HeaderErrorTest, ShowsTheTextOfEachKindWithItsVersion) {
    const struct {
        HeaderError error;
        const char* text;
    } cases[] = {
        {HeaderError::unrecognised(),
         "formato non riconosciuto (creato da una versione precedente non più supportata)"},
        {HeaderError::newer(4), "formato 4: creato da una versione più recente di Velmora"},
        {HeaderError::newer(65535), "formato 65535: creato da una versione più recente di Velmora"},
        {HeaderError::unsupported(0), "formato 0: non più supportato da questa versione"},
        {HeaderError::truncated(), "blob troncato"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.message(), text);
    }
}

}  // namespace
}  // namespace velmora::crypto::header_error_test
