/*
 * Exercises the buffer that collects a folder's entries and serves them sorted by name. A fill
 * runs as acquire, any number of fill calls, then release; reads follow and continue after a
 * marker name. The helpers fill a buffer and turn what a read returned back into names.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <velmora/winfsp/directory_buffer.hpp>

namespace velmora::winfsp::directory_buffer_test {
namespace {

using ::testing::ElementsAre;

DirInfo named(std::u16string name) {
    DirInfo info;
    info.file_name = std::move(name);
    return info;
}

std::vector<std::u16string> names_in(const DirectoryBuffer& buffer,
                                     std::optional<std::u16string_view> marker,
                                     std::size_t room = 4096) {
    std::vector<std::uint8_t> out(room);
    // Only the bytes the read reports are unpacked. If they did not form whole records, value()
    // below would throw and fail the test.
    const std::uint32_t bytes = buffer.read(marker, out);
    const auto entries = unpack_dir_infos(std::span(out).first(bytes));
    std::vector<std::u16string> names;
    for (const auto& entry : entries.value()) {
        names.push_back(entry.file_name);
    }
    return names;
}

// The assertions end only this helper, so a failed fill is reported while the calling test goes
// on. Passing true to acquire discards what the buffer held.
void fill_with(DirectoryBuffer& buffer, std::initializer_list<const char16_t*> names) {
    ASSERT_TRUE(buffer.acquire(true));
    for (const auto* name : names) ASSERT_TRUE(buffer.fill(named(name)));
    buffer.release();
}

TEST(DirectoryBuffer, ReadsInNameOrderAfterTheMarker) {
    DirectoryBuffer buffer;
    // Filled out of order, with b2 before b, so the sorted result cannot come from insertion
    // order.
    fill_with(buffer, {u"c", u"a", u"b2", u"b"});
    EXPECT_THAT(names_in(buffer, std::nullopt), ElementsAre(u"a", u"b", u"b2", u"c"));
    EXPECT_THAT(names_in(buffer, u"b"), ElementsAre(u"b2", u"c"));
    // A marker that names no entry still gives a position.
    EXPECT_THAT(names_in(buffer, u"b1"), ElementsAre(u"b2", u"c"));
    EXPECT_THAT(names_in(buffer, u"c"), ElementsAre());
}

TEST(DirectoryBuffer, ReadsOnlyWholeEntries) {
    DirectoryBuffer buffer;
    fill_with(buffer, {u"a", u"b"});
    // Each one-letter entry takes 104 + 2 bytes, padded to 112. After the first, 111 bytes remain,
    // one too few for the second; a room of 100 holds none.
    EXPECT_THAT(names_in(buffer, std::nullopt, 112 + 111), ElementsAre(u"a"));
    EXPECT_THAT(names_in(buffer, std::nullopt, 100), ElementsAre());
}

TEST(DirectoryBuffer, AsksForAFillOnlyWhenResetOrNeverFilled) {
    DirectoryBuffer buffer;
    EXPECT_TRUE(buffer.acquire(false));  // nothing filled yet
    ASSERT_TRUE(buffer.fill(named(u"old")));
    buffer.release();
    // A refused acquire means the contents are still good: there is nothing to fill, and no
    // release follows.
    EXPECT_FALSE(buffer.acquire(false));
    EXPECT_THAT(names_in(buffer, std::nullopt), ElementsAre(u"old"));

    fill_with(buffer, {u"new"});
    EXPECT_THAT(names_in(buffer, std::nullopt), ElementsAre(u"new"));
}

TEST(DirectoryBuffer, RefusesEntriesPastItsCapacity) {
    // Room for exactly two records of 104 + 4 bytes, each padded to 112. The refused third leaves
    // the first two readable.
    DirectoryBuffer buffer(2 * 112);
    ASSERT_TRUE(buffer.acquire(true));
    EXPECT_TRUE(buffer.fill(named(u"ab")));
    EXPECT_TRUE(buffer.fill(named(u"cd")));
    EXPECT_FALSE(buffer.fill(named(u"ef")));
    buffer.release();
    EXPECT_THAT(names_in(buffer, std::nullopt), ElementsAre(u"ab", u"cd"));
}

}  // namespace
}  // namespace velmora::winfsp::directory_buffer_test
