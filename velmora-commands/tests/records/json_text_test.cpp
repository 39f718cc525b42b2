/*
 * Pins down how record_text writes strings, large numbers and absent values, whichever record
 * carries them. The string cases pass through one trash record whose other fields stay fixed, so a
 * difference can only come from the path.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <velmora/commands/records/disk_records.hpp>
#include <velmora/commands/records/history_records.hpp>
#include <velmora/commands/records/json_text.hpp>

namespace velmora::commands::json_text_test {
namespace {

// 2^64 - 1, or 18446744073709551615. It fits neither a signed 64-bit integer nor, exactly, a
// double.
constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

// A record with one text, so each case shows how that text is written.
std::string path_text(std::string path) {
    return record_text(TrashItemInfo{
        .id = "t", .original_path = std::move(path), .kind = "file", .deleted_at = 0, .size = 0});
}

// The argument is pasted in as it stands, so it must already be in its escaped JSON form.
std::string path_record(std::string_view written) {
    return R"({"id":"t","original_path":")" + std::string(written) +
           R"(","kind":"file","deleted_at":0,"size":0})";
}

TEST(JsonTextTest, StringsKeepTheirTextWithOnlyJsonEscapes) {
    // The NUL case passes its length, 3, because a std::string built from a bare pointer would
    // stop after the "a". In the UTF-8 cases 0xFF can start no sequence and 0xC3 needs a second
    // byte; EF BF BD is U+FFFD in UTF-8.
    const struct {
        const char* what;
        std::string path;
        std::string written;
    } cases[] = {
        {"a backslash is doubled", "E:\\Dati\\a.txt", R"(E:\\Dati\\a.txt)"},
        {"a quotation mark is escaped", "a \"b\"", R"(a \"b\")"},
        {"non-ASCII letters and the slash stay", "/perché/città.txt", "/perché/città.txt"},
        {"tab, newline, return, backspace, form feed", "\t\n\r\b\f", R"(\t\n\r\b\f)"},
        {"other control characters as lower-case \\u", "a\x01-\x1b-\x1f",
         R"(a\u0001-\u001b-\u001f)"},
        {"a NUL byte", std::string("a\0b", 3), R"(a\u0000b)"},
        {"a byte that is not UTF-8 becomes U+FFFD", "a\xff-", "a\xef\xbf\xbd-"},
        {"a cut sequence becomes U+FFFD", "fine\xc3", "fine\xef\xbf\xbd"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_text(c.path), path_record(c.written)) << c.what;
}

// The cap is one less than the entries, so a detour through double would show: both would round to
// 18446744073709551616.
TEST(JsonTextTest, NumbersAreWrittenInFullDecimalDigits) {
    EXPECT_EQ(record_text(CacheStats{
                  .entries = kLargest, .bytes = 0, .pinned_bytes = 1, .cap = kLargest - 1}),
              R"({"entries":18446744073709551615,"bytes":0,"pinned_bytes":1,)"
              R"("cap":18446744073709551614})");
    EXPECT_EQ(record_text(DiskSizeInfo{
                  .dimensione = kLargest, .occupato = 0, .libero_supporto = std::nullopt}),
              R"({"dimensione":18446744073709551615,"occupato":0,"libero_supporto":null})");
}

// An empty list is not an absent value: it stays an array.
TEST(JsonTextTest, AnAbsentRecordIsTheBareNull) {
    EXPECT_EQ(record_text(std::optional<CacheStats>{}), "null");
    EXPECT_EQ(record_text(nullptr), "null");
    EXPECT_EQ(record_text(std::vector<TrashItemInfo>{}), "[]");
}

}  // namespace
}  // namespace velmora::commands::json_text_test
