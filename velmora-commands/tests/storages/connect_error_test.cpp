#include <gtest/gtest.h>

#include <string_view>
#include <velmora/commands/storages/connect_error.hpp>
#include <velmora/cp-client/json_reader.hpp>

namespace velmora::commands::connect_error_test {
namespace {

TEST(ConnectErrorTest, ATokenAnswerThatIsNoJsonShowsTheReadersMessageAfterBackend) {
    for (const std::string_view body : {R"({"access_token":"SEGRETO")", "", "<html>SEGRETO"}) {
        const auto read = cp_client::read_json_body(
            std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
        ASSERT_FALSE(read) << body;
        const storage::StorageError error = connect_error_text(read.error());
        EXPECT_EQ(error.kind, storage::StorageErrorKind::Backend);
        EXPECT_EQ(error.message(), "backend: " + read.error().message);
        EXPECT_EQ(error.message().find("SEGRETO"), std::string::npos) << body;
    }
}

}  // namespace
}  // namespace velmora::commands::connect_error_test
