#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>
#include <velmora/types/codec.hpp>
#include <velmora/types/identifiers.hpp>

#include "allocation_probe.hpp"
#include "dir_entry_record.hpp"

namespace velmora::codec_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

using codec_fixtures::DirEntry;
using codec_fixtures::EntryKind;

Bytes zeros(std::size_t count) {
    return Bytes(count, 0);
}

Bytes operator+(Bytes left, const Bytes& right) {
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

Bytes u64_bytes(std::uint64_t value) {
    Bytes out;
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return out;
}

struct Encoded {
    Bytes bytes;
    std::uint64_t counted;
};

template <class T>
Encoded encode(const T& value) {
    return {encode_record(value), encoded_size(value)};
}

TEST(Codec, WritesEachKindByteExactly) {
    struct Case {
        const char* what;
        Encoded encoded;
        Bytes expected;
    };
    const Case cases[] = {
        {"empty list", encode(std::vector<std::uint64_t>{}), zeros(8)},
        {"empty text", encode(std::string{}), zeros(8)},
        {"empty byte string", encode(Bytes{}), zeros(8)},
        {"empty map", encode(std::map<std::string, std::uint32_t>{}), zeros(8)},
        {"empty hash map", encode(std::unordered_map<InodeId, Hash>{}), zeros(8)},
        {"absent optional", encode(std::optional<std::uint64_t>{}), {0x00}},
        {"present optional u64",
         encode(std::optional<std::uint64_t>{0x0807060504030201}),
         {0x01, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"u16", encode(std::uint16_t{0x0102}), {0x02, 0x01}},
        {"u32", encode(std::uint32_t{0x01020304}), {0x04, 0x03, 0x02, 0x01}},
        {"u128 of 1", encode(u128{1}), Bytes{0x01} + zeros(15)},
        {"bool", encode(true), {0x01}},
        {"root inode", encode(InodeId::root()), zeros(15) + Bytes{0x01}},
        {"inode 0x0102", encode(InodeId::from_number(0x0102)), zeros(14) + Bytes{0x01, 0x02}},
        {"hash", encode(Hash{{0xAA, 0xBB}}), Bytes{0xAA, 0xBB} + zeros(30)},
        {"fixed array", encode(std::array<std::uint8_t, 3>{1, 2, 3}), {1, 2, 3}},
        {"optional text ab", encode(std::optional<std::string>{"ab"}),
         Bytes{0x01, 0x02} + zeros(7) + Bytes{0x61, 0x62}},
        {"dir entry", encode(DirEntry{InodeId::from_number(2), EntryKind::Folder}),
         zeros(15) + Bytes{0x02, 0x01, 0x00, 0x00, 0x00}},
        {"byte string", encode(Bytes{0xAA, 0xBB}), u64_bytes(2) + Bytes{0xAA, 0xBB}},
        {"list of u16", encode(std::vector<std::uint16_t>{1, 2}), u64_bytes(2) + Bytes{1, 0, 2, 0}},
        {"map in key order", encode(std::map<std::string, std::uint8_t>{{"b", 2}, {"a", 1}}),
         u64_bytes(2) + u64_bytes(1) + Bytes{'a', 1} + u64_bytes(1) + Bytes{'b', 2}},
        {"pair", encode(std::pair<std::uint8_t, bool>{7, true}), {7, 1}},
        {"tuple", encode(std::tuple<std::uint8_t, std::uint16_t, bool>{1, 2, false}), {1, 2, 0, 0}},
        {"variant with fields", encode(std::variant<std::uint64_t, std::string>{"a"}),
         Bytes{1, 0, 0, 0} + u64_bytes(1) + Bytes{'a'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.encoded.bytes, c.expected);
        EXPECT_EQ(c.encoded.counted, c.expected.size());
    }
}

TEST(Codec, IgnoresBytesAfterTheValue) {
    const DirEntry entry{InodeId::from_number(9), EntryKind::Folder};
    const Bytes bytes = encode_record(entry) + Bytes{0xFF, 0x02, 0x03};

    EXPECT_EQ(decode_record<DirEntry>(bytes), entry);
}

TEST(Codec, RepeatedMapKeyKeepsTheLaterValue) {
    const Bytes bytes = u64_bytes(3) + Bytes{1, 10} + Bytes{2, 20} + Bytes{1, 30};

    const auto ordered = decode_record<std::map<std::uint8_t, std::uint8_t>>(bytes);
    const auto hashed = decode_record<std::unordered_map<std::uint8_t, std::uint8_t>>(bytes);

    const std::map<std::uint8_t, std::uint8_t> expected{{1, 30}, {2, 20}};
    EXPECT_EQ(ordered, expected);
    ASSERT_TRUE(hashed.has_value());
    EXPECT_EQ(std::map(hashed->begin(), hashed->end()), expected);
}

// Equal hash maps must give equal bytes whatever their insertion history, so an unchanged
// state seals to the same record.
TEST(Codec, HashMapIsWrittenInKeyOrder) {
    std::unordered_map<std::uint32_t, std::uint8_t> forward;
    std::unordered_map<std::uint32_t, std::uint8_t> backward;
    for (std::uint32_t key = 0; key < 500; ++key) {
        forward.emplace(key * 7919, static_cast<std::uint8_t>(key));
        backward.emplace((499 - key) * 7919, static_cast<std::uint8_t>(499 - key));
    }
    const std::map<std::uint32_t, std::uint8_t> ordered(forward.begin(), forward.end());

    EXPECT_EQ(encode_record(forward), encode_record(ordered));
    EXPECT_EQ(encode_record(backward), encode_record(ordered));
}

// Identifier keys are sorted on their leading bytes first: keys that tie there (a run of
// inode numbers, hashes differing only in a late byte) and bytes above 0x7F still come out in
// the order of the keys themselves.
TEST(Codec, IdentifierKeyedHashMapIsWrittenInKeyOrder) {
    std::unordered_map<Hash, std::uint8_t> hashes;
    std::unordered_map<InodeId, std::uint8_t> inodes;
    for (std::uint8_t i = 0; i < 200; ++i) {
        Hash hash;
        hash.bytes[i % 3 == 0 ? 0 : 31] = static_cast<std::uint8_t>(i * 37);
        hash.bytes[7] = static_cast<std::uint8_t>(i % 5 == 0 ? 0xF0 : 0);
        hash.bytes[8] = i;
        hashes.emplace(hash, i);
        inodes.emplace(InodeId::from_number((static_cast<u128>(i % 4) << 120) + i), i);
    }
    EXPECT_EQ(encode_record(hashes), encode_record(std::map(hashes.begin(), hashes.end())));
    EXPECT_EQ(encode_record(inodes), encode_record(std::map(inodes.begin(), inodes.end())));
}

struct Leaf {
    std::string name;
    std::optional<std::uint32_t> size;

    static constexpr auto fields() { return std::tuple{&Leaf::name, &Leaf::size}; }
    bool operator==(const Leaf&) const = default;
};

struct Everything {
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    u128 big = 0;
    bool flag = false;
    std::optional<std::uint64_t> absent;
    std::optional<std::string> present;
    std::array<std::uint8_t, 4> fixed{};
    std::string text;
    Bytes blob;
    std::vector<Leaf> leaves;
    std::map<std::string, DirEntry> folder;
    std::unordered_map<InodeId, Hash> inodes;
    std::pair<std::uint16_t, std::string> pair;
    std::tuple<std::uint8_t, bool, std::vector<std::uint64_t>> tuple;
    std::variant<std::uint64_t, std::string, Leaf> variant;
    EntryKind kind = EntryKind::File;
    Leaf nested;
    DiskId disk;

    static constexpr auto fields() {
        return std::tuple{
            &Everything::u8,      &Everything::u16,    &Everything::u32,    &Everything::u64,
            &Everything::big,     &Everything::flag,   &Everything::absent, &Everything::present,
            &Everything::fixed,   &Everything::text,   &Everything::blob,   &Everything::leaves,
            &Everything::folder,  &Everything::inodes, &Everything::pair,   &Everything::tuple,
            &Everything::variant, &Everything::kind,   &Everything::nested, &Everything::disk};
    }
    bool operator==(const Everything&) const = default;
};

Everything sample() {
    Everything value;
    value.u8 = 0xFE;
    value.u16 = 0xBEEF;
    value.u32 = 0xDEADBEEF;
    value.u64 = 0x0123456789ABCDEF;
    value.big = (u128{0xFEDCBA9876543210} << 64) | 0x0F1E2D3C4B5A6978;
    value.flag = true;
    value.present = "caff\xC3\xA8";
    value.fixed = {9, 8, 7, 6};
    value.text = "r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x98\x80";
    value.blob = {0x00, 0xFF, 0x80};
    value.leaves = {{"a", 1}, {"", std::nullopt}};
    value.folder = {{"b", {InodeId::from_number(3), EntryKind::File}},
                    {"a", {InodeId::from_number(2), EntryKind::Folder}}};
    value.inodes = {{InodeId::root(), Hash{{1}}}, {InodeId::from_number(7), Hash{{2}}}};
    value.pair = {12, "twelve"};
    value.tuple = {5, true, {1, 2, 3}};
    value.variant = Leaf{"in a variant", 42};
    value.kind = EntryKind::Folder;
    value.nested = {"nested", 0};
    value.disk = DiskId{{0xD1, 0x5C}};
    return value;
}

TEST(Codec, NestedRecordRoundTrips) {
    const Everything original = sample();
    const Bytes bytes = encode_record(original);

    EXPECT_EQ(encoded_size(original), bytes.size());
    EXPECT_EQ(decode_record<Everything>(bytes), original);
}

TEST(Codec, EachVariantAlternativeRoundTrips) {
    using Choice = std::variant<std::uint64_t, std::string, Leaf>;
    for (const Choice& choice : {Choice{std::uint64_t{5}}, Choice{"text"}, Choice{Leaf{"x", 1}}}) {
        EXPECT_EQ(decode_record<Choice>(encode_record(choice)), choice);
    }
}

TEST(Codec, AppendKeepsTheBytesAlreadyThere) {
    const Everything original = sample();
    const Bytes header{'V', 'L', 'M', 'R', 0x02, 0x00};
    Bytes out = header;

    append_record(out, original);

    ASSERT_EQ(out.size(), header.size() + encoded_size(original));
    EXPECT_TRUE(std::equal(header.begin(), header.end(), out.begin()));
    EXPECT_EQ(decode_record<Everything>(std::span<const std::uint8_t>(out).subspan(header.size())),
              original);
}

// The output buffer is taken once at its exact size and never grown; the only other
// allocation is the key order of the sample's one hash map.
TEST(Codec, EncodingAllocatesTheOutputBufferOnce) {
    const Everything original = sample();
    const std::uint64_t size = encoded_size(original);
    Bytes bytes;
    std::size_t allocations = 0;
    std::size_t largest = 0;
    {
        AllocationProbe probe;
        bytes = encode_record(original);
        allocations = probe.count();
        largest = probe.largest();
    }
    EXPECT_EQ(allocations, 2u);
    EXPECT_EQ(largest, size);
}

// A count claiming far more elements than the input holds must not decide the memory taken.
TEST(Codec, HostileCountsReserveAtMostOneMebibyte) {
    constexpr std::uint64_t kHuge = std::uint64_t{1} << 40;
    constexpr std::size_t kMebibyte = std::size_t{1} << 20;
    struct Outcome {
        std::optional<EncodingError> error;
        std::size_t largest = 0;
    };
    const auto decode_probed = [](auto type_tag, const Bytes& bytes) {
        using T = typename decltype(type_tag)::type;
        AllocationProbe probe;
        auto decoded = decode_record<T>(bytes);
        return Outcome{decoded ? std::nullopt : std::optional(decoded.error()), probe.largest()};
    };

    const Outcome list =
        decode_probed(std::type_identity<std::vector<std::uint64_t>>{},
                      u64_bytes(kHuge) + u64_bytes(1) + u64_bytes(2) + u64_bytes(3));
    EXPECT_EQ(list.error, EncodingError::unexpected_end());
    EXPECT_LE(list.largest, kMebibyte);

    const Outcome map =
        decode_probed(std::type_identity<std::unordered_map<InodeId, Hash>>{},
                      u64_bytes(kHuge) + encode_record(InodeId::root()) + encode_record(Hash{}));
    EXPECT_EQ(map.error, EncodingError::unexpected_end());
    EXPECT_LE(map.largest, kMebibyte);
}

// Elements far larger in memory than on the wire: only the 1 MiB budget limits the reservation.
struct Wide {
    bool flag = false;
    std::array<std::uint8_t, 16 * 1024> unencoded{};

    static constexpr auto fields() { return std::tuple{&Wide::flag}; }
};

TEST(Codec, ReservationStaysWithinBudgetWhenBytesWouldAllowMore) {
    // 4096 one-byte elements would be 64 MiB in memory; the first of them is already invalid.
    const Bytes bytes = u64_bytes(std::uint64_t{1} << 40) + Bytes(4096, 0x02);
    std::optional<EncodingError> error;
    std::size_t largest = 0;
    {
        AllocationProbe probe;
        auto decoded = decode_record<std::vector<Wide>>(bytes);
        error = decoded.error();
        largest = probe.largest();
    }
    EXPECT_EQ(error, EncodingError::invalid_bool(2));
    EXPECT_GT(largest, 0u);
    EXPECT_LE(largest, std::size_t{1} << 20);
}

TEST(Codec, OversizedTextFailsBeforeAllocating) {
    const Bytes claim = u64_bytes(std::uint64_t{1} << 40) + Bytes{'a', 'b', 'c'};
    std::optional<EncodingError> text_error;
    std::optional<EncodingError> blob_error;
    std::size_t allocations = 0;
    {
        AllocationProbe probe;
        text_error = decode_record<std::string>(claim).error();
        blob_error = decode_record<Bytes>(claim).error();
        allocations = probe.count();
    }
    EXPECT_EQ(text_error, EncodingError::length_past_end());
    EXPECT_EQ(blob_error, EncodingError::length_past_end());
    EXPECT_EQ(allocations, 0u);
}

}  // namespace
}  // namespace velmora::codec_test
