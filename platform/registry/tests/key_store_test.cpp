/*
 * Runs the store against a real file in a new temporary folder for each test, and removes the
 * folder afterwards. The tests look at the results of the calls and also at the disk: the file's
 * bytes, its permissions and what else lies in the folder. That is how they show that a refused
 * call wrote nothing.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <velmora/registry/key_store.hpp>

namespace velmora::registry::key_store_test {
namespace {

namespace fs = std::filesystem;

// Gives the raw bytes, so that two reads can be compared exactly; a file that cannot be opened
// reads as empty text.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path new_folder() {
    // mkdtemp writes the unique name over the six X's, so it needs a string it can change.
    std::string pattern = (fs::temp_directory_path() / "velmora-registry-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

class KeyStoreTest : public ::testing::Test {
  protected:
    // Runs also when an ASSERT has ended the test early, so no folder is left behind.
    ~KeyStoreTest() override { fs::remove_all(folder_); }

    std::vector<RegistryKey> all() const {
        auto keys = store_.keys();
        // ASSERT cannot be used in a function that returns a value, so a failed read is noted here
        // and the test goes on with an empty list.
        EXPECT_TRUE(keys);
        return keys.value_or(std::vector<RegistryKey>{});
    }

    // The order of these three matters: members are initialised as declared, and each one uses the
    // one before it.
    fs::path folder_ = new_folder();
    fs::path file_ = folder_ / "registro.json";
    KeyStore store_{file_};
};

TEST_F(KeyStoreTest, KeysAndNamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
    // No file exists yet, which reads as an empty hive and not as an error.
    EXPECT_TRUE(all().empty());
    ASSERT_TRUE(store_.create_key(R"(Software\Classes\.velmora)"));
    // Makes two keys at once, Velmora.Disco and DefaultIcon; Software and Classes are found in
    // spite of their case and keep the first call's spelling.
    ASSERT_TRUE(store_.create_key(R"(SOFTWARE\classes\Velmora.Disco\DefaultIcon)"));
    ASSERT_TRUE(store_.set_value(R"(software\CLASSES\.VELMORA)", "", "Velmora.Disco"));
    ASSERT_TRUE(store_.set_value(R"(Software\Classes\velmora.disco)", "MUIVerb", "a"));
    // Finds the value MUIVerb, so its data "a" becomes "b" while the name keeps its capitals.
    ASSERT_TRUE(store_.set_value(R"(Software\Classes\Velmora.Disco)", "muiverb", "b"));

    const std::vector<RegistryKey> expected = {
        {"Software", {}},
        {R"(Software\Classes)", {}},
        {R"(Software\Classes\.velmora)", {{"", "Velmora.Disco"}}},
        {R"(Software\Classes\Velmora.Disco)", {{"MUIVerb", "b"}}},
        {R"(Software\Classes\Velmora.Disco\DefaultIcon)", {}},
    };
    EXPECT_EQ(all(), expected);
    // Another store on the same file reads the same hive.
    EXPECT_EQ(KeyStore(file_).keys(), expected);
    EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // One entry means that the new file written beside the old one was renamed and not left over.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(KeyStoreTest, DeleteTreeTakesTheKeyWithEverythingBelowItAndNothingElse) {
    // B! and Bc begin with the text of A\B but are its siblings. As plain text '!' sorts before
    // the separator and 'c' after it, so A\B! would even fall between A\B and A\B\C; a deletion by
    // text prefix or by text range would show up here.
    for (const char* path : {R"(A\B\C\D)", R"(A\B!)", R"(A\Bc)", R"(A\B\E)", "AB"})
        ASSERT_TRUE(store_.create_key(path)) << path;
    ASSERT_TRUE(store_.set_value(R"(A\B)", "", "gone"));

    ASSERT_TRUE(store_.delete_tree(R"(a\b)"));
    std::vector<std::string> left;
    for (const RegistryKey& key : all()) left.push_back(key.path);
    // AB stands last, although as plain text it would sort before A\B! because 'B' comes before
    // the separator.
    EXPECT_EQ(left, (std::vector<std::string>{"A", R"(A\B!)", R"(A\Bc)", "AB"}));

    EXPECT_EQ(store_.delete_tree(R"(A\B)"), std::unexpected(RegistryError::NotFound));
    // Setting a value does not make a missing key, unlike create_key.
    EXPECT_EQ(store_.set_value(R"(A\B)", "", "x"), std::unexpected(RegistryError::NotFound));
}

TEST_F(KeyStoreTest, BadInputIsRefusedAndLeavesTheFileAsItWas) {
    ASSERT_TRUE(store_.create_key("Software"));
    ASSERT_TRUE(store_.set_value("Software", "", "kept"));
    const std::string before = read_text(file_);

    // The first byte announces a two-byte UTF-8 character, and the second is not a continuation
    // byte.
    const std::string not_utf8 = "\xC3\x28";
    // All nine calls run while this array is built, so the loop below compares the file as it is
    // after the last of them; a change made by one call would be reported under every name.
    const std::pair<const char*, std::expected<void, RegistryError>> cases[] = {
        {"empty create", store_.create_key("")},
        {"leading separator", store_.create_key(R"(\Software)")},
        {"trailing separator", store_.create_key(R"(Software\)")},
        {"empty name between", store_.create_key(R"(Software\\Classes)")},
        {"empty delete", store_.delete_tree("")},
        {"empty set", store_.set_value("", "", "x")},
        {"key not text", store_.create_key(R"(Software\)" + not_utf8)},
        {"value not text", store_.set_value("Software", "", not_utf8)},
        {"name not text", store_.set_value("Software", not_utf8, "x")},
    };
    for (const auto& [name, result] : cases) {
        EXPECT_FALSE(result) << name;
        EXPECT_EQ(read_text(file_), before) << name;
    }
    // The cases are picked by position: 0 is "empty create" and 7 is "value not text", so a case
    // added before them shifts these numbers.
    EXPECT_EQ(cases[0].second, std::unexpected(RegistryError::InvalidPath));
    EXPECT_EQ(cases[7].second, std::unexpected(RegistryError::InvalidText));
}

TEST_F(KeyStoreTest, ADamagedFileFailsEveryCallAndIsKept) {
    // An empty file counts as damaged, while a missing one is an empty hive. The others are cut
    // short, have the wrong shape or format number, hold a path that ends in a separator, or are
    // not UTF-8.
    const char* damaged[] = {
        "",
        "{\"formato\":1,\"chiavi\":[",
        "[]",
        R"({"chiavi":[]})",
        R"({"formato":2,"chiavi":[]})",
        R"({"formato":1,"chiavi":[{"percorso":"A\\","valori":[]}]})",
        R"({"formato":1,"chiavi":[{"percorso":"A","valori":[{"nome":"x"}]}]})",
        R"({"formato":1,"chiavi":[{"percorso":"A","valori":{}}]})",
        "{\"formato\":1,\"chiavi\":[{\"percorso\":\"\xC3\x28\",\"valori\":[]}]}",
    };
    // The stream that writes the text is a temporary, so the file is closed before the store reads
    // it.
    for (const char* text : damaged) {
        { std::ofstream(file_, std::ios::binary) << text; }
        const auto keys = store_.keys();
        ASSERT_FALSE(keys) << text;
        EXPECT_EQ(keys.error(), RegistryError::Damaged) << text;
        // The edits fail while reading, before anything is written, which is why the bytes stay
        // the same.
        EXPECT_EQ(store_.create_key("A"), std::unexpected(RegistryError::Damaged)) << text;
        EXPECT_EQ(store_.delete_tree("A"), std::unexpected(RegistryError::Damaged)) << text;
        EXPECT_EQ(read_text(file_), text);
    }
}

TEST_F(KeyStoreTest, AFileThatCannotBeWrittenIsAnIoError) {
    // The parent folder does not exist: reading finds no file and gives an empty hive, while
    // writing fails and does not make the folder.
    const KeyStore nowhere(folder_ / "missing" / "registro.json");
    EXPECT_TRUE(nowhere.keys());
    EXPECT_EQ(nowhere.create_key("A"), std::unexpected(RegistryError::Io));
    EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

}  // namespace
}  // namespace velmora::registry::key_store_test
