/*
 * Checks the two commands that read and set the global snapshot interval, through a page and
 * against a real config.json in a temporary folder. A test usually prepares the file, calls
 * set_global_snapshot_interval, and then looks at both the answer of snapshot_settings and the
 * file on disk. The answer pairs the stored value, null when there is none, with the built-in 3600
 * seconds. Failures are judged by the bytes of the file, which must be the same before and after.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <velmora/app/config_file.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "../command_page.hpp"
#include "../unchangeable_path.hpp"

namespace velmora::commands::global_snapshot_interval_test {
namespace {

using testing::failed;

// Returns the exact bytes, so that even a rewrite with the same values but another layout would
// show as a change.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class GlobalSnapshotIntervalTest : public ::testing::Test {
  protected:
    // The fixture does not create this folder: a test that writes the file itself or sets a value
    // on an empty configuration creates it first.
    std::filesystem::path config_folder() const { return folder.path() / "dati"; }
    std::filesystem::path config_path() const { return config_folder() / "config.json"; }

    // A stored configuration whose other keys hold something, so that a lost key shows.
    app::Config store_filled() const {
        app::Config config = app::default_config();
        config.space_dir = (folder.path() / "spazio").string();
        config.tema = "chiaro";
        config.lingua = "en";
        config.snapshot_interval_secs = 900;
        EXPECT_TRUE(app::save_config(config_path(), config));
        return config;
    }

    testing::Answer settings() { return page.call("snapshot_settings"); }

    // The order of these members matters, as they are built from top to bottom: the state takes a
    // path inside the temporary folder, and the page takes the state.
    storage::testing::TempFolder folder;
    std::shared_ptr<app::AppState> state = app::new_app_state(config_path(), app::Session{});
    testing::CommandPage page{state};
};

TEST_F(GlobalSnapshotIntervalTest, WithoutAFileThereIsNoGlobalValueAndSettingOneCreatesIt) {
    EXPECT_EQ(settings(), R"({"global":null,"builtin":3600})");
    std::filesystem::create_directories(config_folder());
    EXPECT_EQ(page.call("set_global_snapshot_interval", {{"secs", 120}}), "null");
    ASSERT_TRUE(std::filesystem::exists(config_path()));
    EXPECT_EQ(app::load_config(config_path()).snapshot_interval_secs, 120u);
    EXPECT_EQ(settings(), R"({"global":120,"builtin":3600})");
}

TEST_F(GlobalSnapshotIntervalTest, NullOrAbsentClearsItZeroIsKeptAndOtherKeysStay) {
    app::Config expected = store_filled();
    // The cases run one after another on the same file, each replacing the value the one before it
    // left. Zero is a value of its own and not the same as null, and 18446744073709551615, the
    // largest 64-bit count, must come back digit for digit. The last case leaves the key out and
    // so clears the value.
    const std::pair<nlohmann::json, std::string> cases[] = {
        {{{"secs", 0}}, R"({"global":0,"builtin":3600})"},
        {{{"secs", nullptr}}, R"({"global":null,"builtin":3600})"},
        {{{"secs", 18446744073709551615ULL}}, R"({"global":18446744073709551615,"builtin":3600})"},
        {nlohmann::json::object(), R"({"global":null,"builtin":3600})"},
    };
    for (const auto& [args, answer] : cases) {
        EXPECT_EQ(page.call("set_global_snapshot_interval", args), "null") << args.dump();
        EXPECT_EQ(settings(), answer) << args.dump();
    }
    // The value was cleared by the last case, so the file must equal the filled configuration in
    // everything but the interval.
    expected.snapshot_interval_secs.reset();
    EXPECT_EQ(app::load_config(config_path()), expected);
}

TEST_F(GlobalSnapshotIntervalTest, ASecsThatIsNoCountIsRefusedAndNothingIsWritten) {
    store_filled();
    const std::string before = file_text(config_path());
    // A negative integer has the right type but a value out of range, so its reason differs from
    // that of a fraction or a text.
    const std::pair<nlohmann::json, std::string> refused[] = {
        {-1, "invalid value: integer, expected u64"},
        {1.5, "invalid type: floating point, expected u64"},
        {"x", "invalid type: string, expected u64"},
    };
    for (const auto& [secs, reason] : refused) {
        EXPECT_EQ(page.call("set_global_snapshot_interval", {{"secs", secs}}),
                  failed(invalid_args_text("secs", "set_global_snapshot_interval", reason)))
            << secs.dump();
    }
    EXPECT_EQ(file_text(config_path()), before);
}

TEST_F(GlobalSnapshotIntervalTest, AFailedWriteAnswersTheSystemsTextAndKeepsTheOldFile) {
    store_filled();
    const std::string before = file_text(config_path());
    // Made only after the configuration is stored, since that write would fail too, and kept until
    // the end of the test so that the folder is still locked when the command runs.
    const testing::UnchangeablePath locked(config_folder());
    if (!locked.made()) GTEST_SKIP() << "the folder cannot be made unchangeable here";
    EXPECT_EQ(page.call("set_global_snapshot_interval", {{"secs", 60}}),
              failed(locked.expected_error()));
    EXPECT_EQ(file_text(config_path()), before);
    // The refused 60 must not stay in what the command reports either: the answer is still the
    // stored 900.
    EXPECT_EQ(settings(), R"({"global":900,"builtin":3600})");
}

TEST_F(GlobalSnapshotIntervalTest, AFileThatDoesNotReadIsKeptAsInvalidBeforeItIsReplaced) {
    std::filesystem::create_directories(config_folder());
    // The text is valid JSON, but the interval is a string where a number is expected, so the file
    // does not load as a configuration. Reading the settings then reports no global value; setting
    // one moves the rejected bytes, unchanged, to "config.json.invalid" before the new file takes
    // their place.
    const std::string rejected = R"({"space_dir": "/s", "snapshot_interval_secs": "un'ora"})";
    std::ofstream(config_path()) << rejected;
    EXPECT_EQ(settings(), R"({"global":null,"builtin":3600})");
    EXPECT_EQ(page.call("set_global_snapshot_interval", {{"secs", 30}}), "null");
    EXPECT_EQ(file_text(config_folder() / "config.json.invalid"), rejected);
    EXPECT_EQ(settings(), R"({"global":30,"builtin":3600})");
}

}  // namespace
}  // namespace velmora::commands::global_snapshot_interval_test
