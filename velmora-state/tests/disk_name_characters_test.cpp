/*
 * Checks which characters holds_disk_name_control reports in a UTF-8 disk name: C0 and C1
 * controls, DEL, line and paragraph separators, and marks that change text direction. Accented
 * letters, Japanese text, emoji and an empty name are not reported.
 */
#include <gtest/gtest.h>

#include <string>
#include <velmora/state/disk_name_characters.hpp>

namespace velmora::state::disk_name_characters_test {
namespace {

TEST(DiskNameCharacters, ControlsAndDirectionMarksAreTold) {
    // The name with a NUL passes its length, 3, because a string built from the bare literal would
    // stop after "a". Code points just outside the reported ranges are listed as false, so a range
    // widened by one fails.
    const struct {
        std::string name;
        bool held;
    } cases[] = {
        {"Foto\nRiga", true},
        {"Bell\u0007", true},
        {"\x1b[31mRosso", true},
        {std::string("a\0b", 3), true},
        {"tab\there", true},
        {"canc\x7f", true},
        {"c1\u0080", true},
        {"c1\u009f", true},
        {"txt.exe\u202e", true},
        {"\u202aembed", true},
        {"isolato\u2066", true},
        {"isolato\u2069", true},
        {"riga\u2028due", true},
        {"paragrafo\u2029", true},
        {"\u200esinistra", true},
        {"destra\u200f", true},
        {"arabo\u061c", true},
        {"Foto", false},
        {"Caffè: 2024 (copia)", false},
        {"\u00a0spazio\u00a0", false},        // U+00A0, just past the C1 controls
        {"\u2027\u202f\u2065\u206a", false},  // the neighbours of both ranges
        {"\u200d\u2010\u061b\u061d", false},  // those of the direction marks
        {"日本語 🎉", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(holds_disk_name_control(c.name), c.held) << c.name;
    }
}

}  // namespace
}  // namespace velmora::state::disk_name_characters_test
