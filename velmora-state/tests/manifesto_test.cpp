/*
 * Pins the stored byte layout of a manifesto record in both directions, with its optional fields
 * present and absent, and checks that a shortened record is refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <velmora/state/manifesto.hpp>
#include <velmora/types/codec.hpp>

#include "table_fixtures.hpp"

namespace velmora::state::manifesto_test {
namespace {

using testing::from_hex;

TEST(ManifestoTest, FieldsLayOutInStoredOrder) {
    const Manifesto full{.nome = "d",
                         .descrizione = "x",
                         .ec = {4, 2},
                         .snapshot_interval_secs = 60,
                         .dimensione = 0x0100,
                         .chunk = 3,
                         .byte = 0x0201,
                         .esportato_il = 9,
                         .formato_stato = 2};
    // Numbers are stored low byte first, so 0x0201 becomes 01 02 and six zero bytes. The last
    // field takes only two bytes.
    const std::string tail = "0300000000000000 0102000000000000 0900000000000000 0200";
    // Text is an eight-byte length and then its bytes. An optional field starts with 01 before its
    // value, so 60 becomes 01 3c and seven zeros.
    const auto full_bytes = from_hex(
        "0100000000000000 64 01 0100000000000000 78 0402 01 3c00000000000000"
        " 01 0001000000000000 " +
        tail);
    EXPECT_EQ(encode_record(full), full_bytes);
    EXPECT_EQ(decode_record<Manifesto>(full_bytes), full);

    Manifesto bare = full;
    bare.descrizione.reset();
    bare.snapshot_interval_secs.reset();
    bare.dimensione.reset();
    // An absent optional is a single 00 with no value after it.
    const auto bare_bytes = from_hex("0100000000000000 64 00 0402 00 00 " + tail);
    EXPECT_EQ(encode_record(bare), bare_bytes);
    EXPECT_EQ(decode_record<Manifesto>(bare_bytes), bare);
}

TEST(ManifestoTest, CutShortIsRefused) {
    Manifesto manifesto;
    manifesto.nome = "d";
    const auto bytes = encode_record(manifesto);
    // Drops only the final byte, half of the last field.
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 1);
    EXPECT_EQ(decode_record<Manifesto>(cut).error().message(), "io error: unexpected end of file");
}

}  // namespace
}  // namespace velmora::state::manifesto_test
