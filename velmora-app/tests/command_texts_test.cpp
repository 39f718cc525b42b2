/*
 * Checks three text helpers with tables of input and expected output: the preview of a file's
 * bytes, the cleaning of file names and the sorting of lists without duplicates.
 */
#include <gtest/gtest.h>

#include <velmora/app/command_texts.hpp>

namespace velmora::app::command_texts_test {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(TextPreviewTest, PreviewsTextUpToTwoMebibytesAndRefusesBinaries) {
    // The limit is inclusive: exactly kTextPreviewLimit bytes are shown, one more gives
    // "too_large".
    const std::vector<std::uint8_t> limit(kTextPreviewLimit, 'a');
    const std::vector<std::uint8_t> over(kTextPreviewLimit + 1, 'a');
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        TextPreview expected;
    };
    // Either the text or the reason is set, not both. The NUL case passes its length of 3, since a
    // plain literal would end at "a"; in the UTF-8 case 0xC3 needs a continuation byte, which 0x28
    // is not.
    const Case cases[] = {
        {"empty", {}, {"", std::nullopt}},
        {"accented", bytes_of("però\n"), {"però\n", std::nullopt}},
        {"NUL", bytes_of(std::string_view("a\0b", 3)), {std::nullopt, "binary"}},
        {"invalid UTF-8", {'a', 0xC3, 0x28}, {std::nullopt, "binary"}},
        {"exactly the limit", limit, {std::string(kTextPreviewLimit, 'a'), std::nullopt}},
        {"one byte over", over, {std::nullopt, "too_large"}},
    };
    for (const Case& c : cases) EXPECT_EQ(text_preview(c.bytes), c.expected) << c.name;
}

TEST(CommandTextsTest, FileNamesLoseReservedAndControlCharactersOnly) {
    // Replacement is one for one, so nine reserved characters give nine underscores. 0x1F is
    // replaced, but 0x7F stays.
    const std::pair<std::string, std::string> cases[] = {
        {"a:b?.txt", "a_b_.txt"},     {"a\tb", "a_b"},
        {"<>:\"/\\|?*", "_________"}, {"città €.velmora", "città €.velmora"},
        {"\x1f\x7f", "_\x7f"},
    };
    for (const auto& [name, clean] : cases) EXPECT_EQ(sanitize_file_name(name), clean) << name;
}

TEST(CommandTextsTest, SortedUniqueLists) {
    EXPECT_EQ(sorted_unique(std::vector<std::string>{"b", "a", "b", "c", "a"}),
              (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace velmora::app::command_texts_test
