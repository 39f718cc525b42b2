/*
 * Checks the binary form of directory entries: the exact bytes of one record, a round trip through
 * packing and unpacking, and the refusal of too little room or damaged sizes. The tests build
 * entries with entry and join them with pack_all, which relies on each packed size being padded so
 * that the next record starts aligned.
 */
#include <gtest/gtest.h>

#include <vector>
#include <velmora/winfsp/dir_info.hpp>

namespace velmora::winfsp::dir_info_test {
namespace {

// The marker goes into the file size and, plus one, into a later field, so entries with different
// markers differ in more than their names.
DirInfo entry(std::u16string name, std::uint64_t marker) {
    DirInfo info;
    info.file_name = std::move(name);
    info.file_info = {kFileAttributeNormal, 7, 4096, marker, 1, 2, 3, 4, marker + 1, 1, 9};
    return info;
}

std::vector<std::uint8_t> pack_all(const std::vector<DirInfo>& entries) {
    std::vector<std::uint8_t> bytes(8192);
    std::size_t used = 0;
    for (const auto& e : entries) {
        // A size of zero means the record did not fit; the expectation reports it and the entry is
        // left out of the bytes.
        const std::size_t size = pack_dir_info(e, std::span(bytes).subspan(used));
        EXPECT_NE(size, 0u);
        used += size;
    }
    bytes.resize(used);
    return bytes;
}

TEST(DirInfo, PacksToTheRecordLayout) {
    const DirInfo one = entry(u"ab", 0x1122334455667788);
    std::vector<std::uint8_t> bytes(200, 0xEE);
    // The returned size includes the padding, while the size stored in the record, 108, does not.
    ASSERT_EQ(pack_dir_info(one, bytes), 112u);  // 104 + 4, padded to 8
    EXPECT_EQ(dir_info_size(one), 108u);
    EXPECT_EQ(bytes[0], 108);  // size, little-endian
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[8], kFileAttributeNormal);  // file information from offset 8
    EXPECT_EQ(bytes[8 + 16], 0x88);             // file size, little-endian
    EXPECT_EQ(bytes[80], 0);                    // the 24 zero bytes
    EXPECT_EQ(bytes[104], 'a');                 // the name in UTF-16
    EXPECT_EQ(bytes[106], 'b');
    EXPECT_EQ(bytes[108], 0);     // padding zeroed
    EXPECT_EQ(bytes[112], 0xEE);  // nothing written past the record
}

TEST(DirInfo, UnpacksWhatWasPacked) {
    // Covers an odd name length, a 255-unit name and a name with a surrogate pair.
    const std::vector<DirInfo> entries = {entry(u"a", 1), entry(std::u16string(255, u'n'), 2),
                                          entry(u"\u00E8\U0001F600", 3)};
    EXPECT_EQ(unpack_dir_infos(pack_all(entries)), entries);
    EXPECT_EQ(unpack_dir_infos({}), std::vector<DirInfo>{});
}

TEST(DirInfo, DoesNotPackARecordThatDoesNotFit) {
    // The 108 bytes of content would fit, but the padded 112 do not.
    std::vector<std::uint8_t> bytes(111);
    EXPECT_EQ(pack_dir_info(entry(u"ab", 1), bytes), 0u);
}

TEST(DirInfo, RefusesBrokenRecords) {
    auto bytes = pack_all({entry(u"abc", 1)});
    auto too_long = bytes;
    // Changing the low byte is enough, since the record's size of 110 leaves the higher bytes
    // zero.
    too_long[0] = 200;  // past the end
    auto too_short = bytes;
    too_short[0] = 50;  // shorter than the header
    EXPECT_FALSE(unpack_dir_infos(too_long));
    EXPECT_FALSE(unpack_dir_infos(too_short));
}

}  // namespace
}  // namespace velmora::winfsp::dir_info_test
