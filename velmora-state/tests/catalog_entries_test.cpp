/*
 * Checks the binary form of the catalog's list of disks in two layouts, the current one and an
 * older one that lacks the move field, spostamento. Helper functions build sample entries and
 * compute expected sizes without using the encoder. The tests then go from sizes to exact bytes,
 * conversion between the layouts and reading back. The last part covers how the reader chooses a
 * layout from the format number and the bytes, and which errors damaged or ambiguous input gives.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>
#include <velmora/state/catalog_entries.hpp>
#include <velmora/types/codec.hpp>

#include "table_fixtures.hpp"

namespace velmora::state::catalog_entries_test {
namespace {

using testing::from_hex;
namespace config = storage::config;

DiskId disk_id(std::uint8_t seed) {
    DiskId id;
    id.bytes.fill(seed);
    return id;
}

// Fields not set here keep their defaults. The seed fills the whole id, so entries with different
// seeds have different ids.
DiskEntry plain_entry(std::string name, std::uint8_t seed = 1) {
    DiskEntry entry;
    entry.id = disk_id(seed);
    entry.name = std::move(name);
    entry.ec = {4, 2};
    return entry;
}

// The move is the one field that the older layout cannot hold, which makes this entry the test
// case for what a conversion loses.
DiskEntry moving_entry(std::string name) {
    DiskEntry entry = plain_entry(std::move(name), 2);
    entry.backends = {config::Local{}};
    entry.spostamento = Spostamento{
        .destinazione = {config::Dropbox{"token"}, config::WebDav{"https://d", "u", "p"}},
        .ec = {2, 1},
        .avviato_il = 1700000000};
    return entry;
}

// The optional fields are set and the texts differ in length, so that a field skipped or counted
// twice by the encoder changes the total size.
DiskEntry full_entry() {
    DiskEntry entry = moving_entry("pieno");
    entry.backends = {config::Local{},           config::S3{"e", "r", "b", "a", "s"},
                      config::Server{},          config::WebDav{"url", "user", "pw"},
                      config::Dropbox{"tok1"},   config::Gdrive{"tok22"},
                      config::OneDrive{"tok333"}};
    entry.snapshot_interval_secs = 3600;
    entry.mode = DiskMode::Ephemeral;
    entry.deleted_at = 5;
    entry.description = "descrizione è";
    entry.reclaiming = 6;
    return entry;
}

// The sizes as the catalog format states them, worked out independently of the encoder.
std::uint64_t backend_size(const storage::BackendConfig& backend) {
    // A back end takes a four-byte tag plus, for each text field, an eight-byte length and the
    // text's bytes. fields() supplies the member pointers that the fold adds up. An S3 entry with
    // five one-letter texts gives 4 + 5 * 9 = 49.
    return std::visit(
        [](const auto& variant) {
            std::uint64_t size = 4;
            std::apply([&](auto... text) { ((size += 8 + (variant.*text).size()), ...); },
                       std::decay_t<decltype(variant)>::fields());
            return size;
        },
        backend);
}

// An eight-byte count comes before the back ends, so an empty list still takes 8 bytes.
std::uint64_t backends_size(const std::vector<storage::BackendConfig>& backends) {
    std::uint64_t size = 8;
    for (const auto& backend : backends) {
        size += backend_size(backend);
    }
    return size;
}

// One tag byte says whether a value follows; a present value adds eight bytes.
std::uint64_t option_size(const std::optional<std::uint64_t>& value) {
    return value ? 9 : 1;
}

// The terms are the id, the name's length and bytes, the back ends, two bytes of ec, four of mode
// and the optional fields. An entry with no name, back ends or options takes 16 + 8 + 8 + 2 + 4 +
// 4 = 42 bytes.
std::uint64_t entry_v2_size(const DiskEntry& entry) {
    return 16 + 8 + entry.name.size() + backends_size(entry.backends) + 2 + 4 +
           option_size(entry.snapshot_interval_secs) + option_size(entry.deleted_at) +
           option_size(entry.reclaiming) + (entry.description ? 9 + entry.description->size() : 1);
}

// The current layout appends the move after the older fields. Absent, it costs one tag byte;
// present, it adds the tag, the destination list, two bytes of ec and an eight-byte time.
std::uint64_t entry_size(const DiskEntry& entry) {
    return entry_v2_size(entry) +
           (entry.spostamento ? 1 + backends_size(entry.spostamento->destinazione) + 2 + 8 : 1);
}

TEST(CatalogEntriesTest, BackendSizesFollowTheirTextFields) {
    const std::vector<std::pair<storage::BackendConfig, std::uint64_t>> cases = {
        {config::Local{}, 4},       {config::S3{"e", "r", "b", "a", "s"}, 4 + 5 * 9},
        {config::Server{}, 4},      {config::WebDav{"url", "user", "pw"}, 4 + 3 * 8 + 9},
        {config::Dropbox{"t"}, 13}, {config::Gdrive{"tt"}, 14},
        {config::OneDrive{""}, 12},
    };
    for (const auto& [backend, size] : cases) {
        EXPECT_EQ(encoded_size(backend), size) << backend.index();
        // The helper is checked against the same literal sizes as the encoder, because the next
        // test relies on it for its expected values.
        EXPECT_EQ(backend_size(backend), size) << backend.index();
    }
}

TEST(CatalogEntriesTest, EncodedSizesFollowTheFormulas) {
    const DiskEntry bare = plain_entry("disco");
    // The name "disco" adds 5 bytes to the fixed part. The current form is one byte longer than
    // the older one because of the tag for the absent move.
    EXPECT_EQ(encoded_size(bare), 43u + 5);
    EXPECT_EQ(encoded_size(disk_entries_to_v2({bare})[0]), 42u + 5);

    const std::vector<DiskEntry> entries = {bare, moving_entry("m"), full_entry(), plain_entry("")};
    // Both lists begin with an eight-byte entry count, which is the starting value of each sum.
    std::uint64_t list_size = 8;
    std::uint64_t list_v2_size = 8;
    for (const DiskEntry& entry : entries) {
        EXPECT_EQ(encoded_size(entry), entry_size(entry)) << entry.name;
        EXPECT_EQ(encoded_size(disk_entries_to_v2({entry})[0]), entry_v2_size(entry)) << entry.name;
        list_size += entry_size(entry);
        list_v2_size += entry_v2_size(entry);
    }
    EXPECT_EQ(encode_catalog_entries(entries).size(), list_size);
    EXPECT_EQ(encode_catalog_entries_v2(disk_entries_to_v2(entries)).size(), list_v2_size);
    EXPECT_EQ(encode_catalog_entries({}), from_hex("0000000000000000"));
}

TEST(CatalogEntriesTest, EntryLaysOutFieldsInStoredOrder) {
    DiskEntry entry{.id = disk_id(0xAB),
                    .name = "a",
                    .backends = {config::Gdrive{"t"}},
                    .ec = {4, 2},
                    .snapshot_interval_secs = 3600,
                    .mode = DiskMode::Ephemeral,
                    .deleted_at = std::nullopt,
                    .description = "d",
                    .reclaiming = 5,
                    .spostamento = Spostamento{{config::Local{}}, {1, 0}, 7}};
    // Integers are little-endian, so 3600, or 0x0e10, is written 10 0e followed by zeros. After
    // the name come one back end with tag 5 and the text "t", the ec pair, the interval and the
    // mode. The lone 00 is the absent deleted_at, followed by the description "d" and the
    // reclaiming value 5.
    const std::string nine_fields =
        "abababababababababababababababab 0100000000000000 61"
        " 0100000000000000 05000000 0100000000000000 74"
        " 0402 01 100e000000000000 01000000 00 01 0100000000000000 64 01 0500000000000000";
    // The move is a present tag, a list of one back end with tag 0, the ec pair 1 and 0, and the
    // time 7. It comes last, so the older layout is a plain prefix of the current one for a single
    // entry.
    const std::string move = " 01 0100000000000000 00000000 0100 0700000000000000";

    EXPECT_EQ(encode_catalog_entries({entry}), from_hex("0100000000000000 " + nine_fields + move));
    EXPECT_EQ(encode_catalog_entries_v2(disk_entries_to_v2({entry})),
              from_hex("0100000000000000 " + nine_fields));
    EXPECT_EQ(read_disk_entries(encode_catalog_entries({entry})), std::vector<DiskEntry>{entry});
}

TEST(CatalogEntriesTest, ConvertingToTheOlderFormAndBackDropsOnlyMoves) {
    const std::vector<DiskEntry> entries = {moving_entry("m"), full_entry(), plain_entry("p")};
    // The copy lets the test confirm that converting leaves the source entries untouched, moves
    // included.
    const std::vector<DiskEntry> before = entries;

    const std::vector<DiskEntry> back = disk_entries_from_v2(disk_entries_to_v2(entries));

    EXPECT_EQ(entries, before);
    ASSERT_EQ(back.size(), entries.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        DiskEntry expected = entries[i];
        // Clearing the move is the only allowance made; a loss in one of the other fields fails
        // the comparison.
        expected.spostamento.reset();
        EXPECT_EQ(back[i], expected) << i;
    }
}

// Two current entries whose bytes also read, to the end, as two older entries: an empty
// name, data count 0 and the id's last byte 2 line the shifted fields up.
std::vector<std::uint8_t> list_readable_both_ways() {
    DiskEntry second = plain_entry("", 0);
    // The older reading ends the first entry before its absent-move tag, so the second entry
    // starts one byte early. This 2 then becomes the low byte of its name length, and the name
    // takes two zero bytes. The lengths agree: 42 + 2 is 44, the same as that tag plus the 43
    // bytes of the current entry.
    second.id.bytes[15] = 2;
    // In the shifted reading the 0 is the top byte of the back-end count and must stay zero, or
    // the reader would expect an enormous list. The 5 moves into the first ec byte.
    second.ec = {0, 5};
    return encode_catalog_entries({plain_entry("x"), second});
}

// The vector is taken by value, so bytes can be appended without changing the caller's list.
std::vector<std::uint8_t> with_bytes(std::vector<std::uint8_t> bytes,
                                     std::initializer_list<std::uint8_t> extra) {
    bytes.insert(bytes.end(), extra);
    return bytes;
}

TEST(CatalogEntriesTest, CatalogIsReadOnlyInALayoutThatTakesItsWholePlaintext) {
    const DiskEntry plain = plain_entry("p");
    const DiskEntry moving = moving_entry("m");
    DiskEntry moving_in_older_form = moving;
    moving_in_older_form.spostamento.reset();
    // When read holds a value, it is the expected result and error is ignored. When it is empty,
    // the reading must fail with exactly that message.
    struct Case {
        std::string name;
        std::vector<std::uint8_t> plaintext;
        std::uint16_t version;
        std::optional<CatalogEntries> read;
        std::string error;
    };
    const std::string prefix = "(de)serializzazione dello stato: ";
    // The number in each expected CatalogEntries is the layout that was recognised, so a current
    // list gives 3 even when the format passed in says 1 or 2. Those two formats accept either
    // layout, format 3 only the current one. An empty list is just a zero count and reads both
    // ways, but is accepted as the stated format. A non-empty list that reads both ways is
    // refused.
    const std::vector<Case> cases = {
        {"older list in format 2", encode_catalog_entries_v2(disk_entries_to_v2({plain, moving})),
         2, CatalogEntries{{plain, moving_in_older_form}, 2}, ""},
        {"empty list in format 1", encode_catalog_entries_v2({}), 1, CatalogEntries{{}, 1}, ""},
        {"current list with a move in format 2", encode_catalog_entries({moving}), 2,
         CatalogEntries{{moving}, 3}, ""},
        {"current list without a move in format 1", encode_catalog_entries({plain}), 1,
         CatalogEntries{{plain}, 3}, ""},
        {"current list of two in format 2", encode_catalog_entries({moving, plain}), 2,
         CatalogEntries{{moving, plain}, 3}, ""},
        {"current list in format 3", encode_catalog_entries({plain, moving}), 3,
         CatalogEntries{{plain, moving}, 3}, ""},
        {"older list in format 3", encode_catalog_entries_v2(disk_entries_to_v2({plain})), 3,
         std::nullopt, prefix + "io error: unexpected end of file"},
        {"current list and a stray byte in format 3",
         with_bytes(encode_catalog_entries({plain}), {0}), 3, std::nullopt,
         prefix + "1 byte non letti dopo l'elenco dei dischi"},
        {"older list and two stray bytes in format 2",
         with_bytes(encode_catalog_entries_v2(disk_entries_to_v2({plain})), {7, 7}), 2,
         std::nullopt, prefix + "2 byte non letti dopo l'elenco dei dischi"},
        {"readable both ways in format 2", list_readable_both_ways(), 2, std::nullopt,
         prefix + "elenco dei dischi leggibile sia nel formato precedente sia in quello attuale"},
    };
    for (const Case& c : cases) {
        const auto read = read_catalog_plaintext(c.plaintext, c.version);
        if (c.read) {
            ASSERT_TRUE(read) << c.name << ": " << read.error().message();
            EXPECT_EQ(*read, *c.read) << c.name;
        } else {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error().message(), c.error) << c.name;
        }
    }
}

TEST(CatalogEntriesTest, ListReadersLeaveWhatFollowsTheListUnread) {
    // The older reader takes a current one-entry list as its own and drops the move: the
    // reason the catalog reader above wants the whole plaintext.
    const DiskEntry moving = moving_entry("m");
    // The older reader stops after the entry's last older field, so the bytes of the move remain
    // behind it and no error is raised.
    const auto as_older = read_disk_entries_v2(encode_catalog_entries({moving}));
    ASSERT_TRUE(as_older);
    EXPECT_EQ(*as_older, disk_entries_to_v2({moving}));

    const DiskEntry plain = plain_entry("p");
    // The older entry lacks the final move tag, so the current reader runs out of bytes while
    // looking for it.
    EXPECT_EQ(
        read_disk_entries(encode_catalog_entries_v2(disk_entries_to_v2({plain}))).error().message(),
        "io error: unexpected end of file");
    // The count says one entry, so the reader stops there and ignores the two extra bytes.
    EXPECT_EQ(read_disk_entries(with_bytes(encode_catalog_entries({plain}), {9, 9})),
              std::vector<DiskEntry>{plain});
}

// The message of reading `bytes` in the current or the older layout; empty when it reads.
std::string read_error(const std::vector<std::uint8_t>& bytes, bool older) {
    if (older) {
        const auto list = read_disk_entries_v2(bytes);
        return list ? "" : list.error().message();
    }
    const auto list = read_disk_entries(bytes);
    return list ? "" : list.error().message();
}

TEST(CatalogEntriesTest, DamagedListsAreRefusedWhole) {
    // The first entry stays intact and the damage goes into the second, so a reader that returned
    // the entries read so far would be caught.
    DiskEntry damaged_entry = plain_entry("ab");
    damaged_entry.backends = {config::Local{}};
    const std::vector<DiskEntry> entries = {plain_entry("z"), damaged_entry};

    struct Case {
        std::string name;
        std::size_t at;  // from the start of the second entry
        std::uint8_t value;
        std::string message;
    };
    // The id takes 16 bytes, the name's length 8, the name "ab" 2 and the back-end count 8, which
    // puts the first tag at offset 34.
    const std::size_t backend_tag = 16 + 8 + 2 + 8;
    // From the tag, the offset skips its 4 bytes, 2 of ec and the 1-byte tag of the absent
    // interval, giving 41. Adding the mode's own 4 bytes leads to the tag of deleted_at at 45.
    // These offsets hold in both layouts, because they differ only after the last older field.
    const std::size_t mode = backend_tag + 4 + 2 + 1;
    const std::vector<Case> cases = {
        {"mode 2", mode, 2, "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"option tag 2", mode + 4, 2, "tag for enum is not valid, found 2"},
        {"back-end tag 10", backend_tag, 10,
         "invalid value: integer `10`, expected variant index 0 <= i < 10"},
        {"name not UTF-8", 16 + 8, 0xFF,
         "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
    };
    for (const bool older : {false, true}) {
        const std::vector<std::uint8_t> bytes =
            older ? encode_catalog_entries_v2(disk_entries_to_v2(entries))
                  : encode_catalog_entries(entries);
        // The second entry starts after the count and the first entry. With the one-letter name
        // "z" that is 8 + 43 = 51 in the older layout and 8 + 44 = 52 in the current one.
        const std::size_t second =
            8 + (older ? encoded_size(disk_entries_to_v2(entries)[0]) : encoded_size(entries[0]));
        // The undamaged bytes must read without an error, so the messages below can only come from
        // the byte that was changed.
        ASSERT_EQ(read_error(bytes, older), "");
        for (const Case& c : cases) {
            std::vector<std::uint8_t> damaged = bytes;
            damaged[second + c.at] = c.value;
            EXPECT_EQ(read_error(damaged, older), c.message) << c.name << " older=" << older;
        }
        std::vector<std::uint8_t> huge_count = bytes;
        // The low byte still says 2, so both real entries are read and the data ends at the third.
        // The expected message is that of running out of bytes, not a failure to allocate room for
        // the claimed count.
        huge_count[5] = 1;  // 2^40 entries claimed
        EXPECT_EQ(read_error(huge_count, older), "io error: unexpected end of file");
    }
}

}  // namespace
}  // namespace velmora::state::catalog_entries_test
