#include <gtest/gtest.h>

#include <velmora/storage/placement_entry.hpp>
#include <velmora/types/codec.hpp>

namespace velmora::storage::placement_entry_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

void append_le(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void append_text(Bytes& out, std::string_view text) {
    append_le(out, text.size(), 8);
    out.insert(out.end(), text.begin(), text.end());
}

TEST(PlacementEntryTest, EncodesFieldsInTheirStoredOrder) {
    Hash first_hash;
    first_hash.bytes.fill(0xa1);
    Hash second_hash;
    second_hash.bytes.fill(0xb2);
    const PlacementEntry entry{
        .ec = {4, 2},
        .ct_len = 0x0102030405,
        .fragments = {{0, "local", "disks/d/obj/x", first_hash, std::nullopt},
                      {5, "gdrive:byo", "disks/d/obj/y", second_hash, "id-7"}},
    };

    Bytes expected{4, 2};
    append_le(expected, 0x0102030405, 8);
    append_le(expected, 2, 8);
    append_le(expected, 0, 2);
    append_text(expected, "local");
    append_text(expected, "disks/d/obj/x");
    expected.insert(expected.end(), 32, 0xa1);
    expected.push_back(0);
    append_le(expected, 5, 2);
    append_text(expected, "gdrive:byo");
    append_text(expected, "disks/d/obj/y");
    expected.insert(expected.end(), 32, 0xb2);
    expected.push_back(1);
    append_text(expected, "id-7");

    const Bytes encoded = encode_record(entry);
    EXPECT_EQ(encoded, expected);
    EXPECT_EQ(decode_record<PlacementEntry>(encoded), entry);
}

}  // namespace
}  // namespace velmora::storage::placement_entry_test
