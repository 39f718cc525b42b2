/*
 * Pins the exact bytes of an upload request's multipart body, its JSON metadata and its content
 * type, so a change in key order, spacing or line ends fails here.
 */
#include "multipart_body.hpp"

#include <gtest/gtest.h>

namespace velmora::gdrive::multipart_body_test {
namespace {

// Built from an iterator pair, so a zero byte does not cut the text short.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(MultipartBodyTest, MetadataIsCompactJsonWithNameThenParents) {
    EXPECT_EQ(metadata_json("disks/d1/obj/ab"),
              R"({"name":"disks/d1/obj/ab","parents":["appDataFolder"]})");
    EXPECT_EQ(metadata_json("quote\" back\\ caffè"),
              R"({"name":"quote\" back\\ caffè","parents":["appDataFolder"]})");
}

TEST(MultipartBodyTest, KeyThatIsNotUtf8IsRefused) {
    // The byte 0xff occurs in no valid UTF-8 sequence.
    EXPECT_EQ(metadata_json("disks/\xff"), std::unexpected(storage::StorageError::invalid_input()));
}

TEST(MultipartBodyTest, BodyFramesMetadataAndBytesUnchanged) {
    // A zero, a line end, a non-UTF-8 byte and the dashes that open a delimiter must all pass
    // through unescaped.
    const std::vector<std::uint8_t> data{0x00, '\r', '\n', 0xff, '-', '-'};
    const std::string expected =
        "--velmora_gdrive_boundary_5f2c9a1e7b04\r\n"
        "Content-Type: application/json; charset=UTF-8\r\n\r\n"
        "{\"name\":\"k\"}\r\n"
        "--velmora_gdrive_boundary_5f2c9a1e7b04\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        std::string(data.begin(), data.end()) + "\r\n--velmora_gdrive_boundary_5f2c9a1e7b04--\r\n";
    EXPECT_EQ(text_of(multipart_body(R"({"name":"k"})", data)), expected);
    EXPECT_EQ(multipart_content_type(),
              "multipart/related; boundary=velmora_gdrive_boundary_5f2c9a1e7b04");
}

}  // namespace
}  // namespace velmora::gdrive::multipart_body_test
