/*
 * Checks, through one table, how package_file_name turns a disk's name into a file name that
 * Windows accepts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <velmora/commands/transfer/package_file_name.hpp>

namespace velmora::commands::package_file_name_test {
namespace {

TEST(PackageFileNameTest, ANameWindowsTakes) {
    struct Case {
        std::string disk;
        std::string file;
    };
    // A device name is recognised by the part before the first dot, so "NUL.tar.gz" gets an
    // underscore while "COM0" and "CONSOLE" do not. Trailing dots and blanks, no-break ones
    // included, are stripped together, and a name left empty by this, such as " . . ", becomes
    // "disco".
    const std::vector<Case> cases = {
        {"Foto", "Foto"},
        {"Con", "_Con"},
        {"lpt1.velmora", "_lpt1.velmora"},
        {"NUL.tar.gz", "_NUL.tar.gz"},
        {"com9", "_com9"},
        {"COM0", "COM0"},
        {"CONSOLE", "CONSOLE"},
        {".nascosto", ".nascosto"},
        {"a:b?c", "a_b_c"},
        {"x/y\\z|w*\"<>", "x_y_z_w____"},
        {"riga\nnuova", "riga_nuova"},
        {"Lavoro. . .", "Lavoro"},
        {"  Foto  ", "Foto"},
        {" . . ", "disco"},
        {"", "disco"},
        {"Diario \u00A0. ", "Diario"},
        {"Foto.\u00A0.", "Foto"},
        {"Foto\u2003.\u00A0.\u00A0", "Foto"},
        {"\u00A0.\u00A0.", "disco"},
        {"Città", "Città"},
    };
    for (const Case& c : cases) EXPECT_EQ(package_file_name(c.disk), c.file) << c.disk;
}

}  // namespace
}  // namespace velmora::commands::package_file_name_test
