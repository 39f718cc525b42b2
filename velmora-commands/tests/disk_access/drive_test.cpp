/*
 * Passes hand-written JSON values through CallArguments and checks which ones DriveLetter turns
 * into a Drive and which message the others get.
 */
#include <gtest/gtest.h>

#include <string>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/disk_access/drive.hpp>

namespace velmora::commands::drive_test {
namespace {

Read<Drive> read_drive(const std::string& value) {
    // The argument object is empty, so the drive can come only from the raw request text.
    const desktop::Call call{"prova", nlohmann::json::object(), desktop::Reply({}, 1),
                             R"({"id":1,"cmd":"prova","args":{"drive":)" + value + "}}"};
    return CallArguments(call).get<DriveLetter>("drive");
}

TEST(DriveTest, OnlyALetterEToZWithItsColonIsADrive) {
    EXPECT_EQ(read_drive(R"("e:")").value().text(), "E:");
    EXPECT_EQ(read_drive(R"("Z:")").value().letter(), 'Z');
    const std::string refused = "invalid value: string, expected a drive letter E: to Z:";
    // Each value is JSON source: "Z:\\" is the three characters Z:\, refused for what follows the
    // colon.
    for (const char* text : {R"("")", R"("D:")", R"("Z")", R"("Z:\\")", R"("../x")", R"("ZZ")",
                             R"("é:")", R"("5:")"}) {
        EXPECT_EQ(read_drive(text), std::unexpected(refused)) << text;
    }
    EXPECT_EQ(read_drive("5"),
              std::unexpected("invalid type: integer, expected a drive letter E: to Z:"));
}

}  // namespace
}  // namespace velmora::commands::drive_test
