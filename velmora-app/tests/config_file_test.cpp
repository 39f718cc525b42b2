/*
 * Checks how the configuration is parsed, written and replaced on disk. Text placed in a temporary
 * folder goes through load_config, which gives either the full record or the defaults, and records
 * go back through config_text and save_config. The saving tests also look at what surrounds the
 * file: folder permissions, leftovers of a failed write and the copy kept of a rejected file.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <limits>
#include <sstream>
#include <velmora/app/config_file.hpp>
#include <velmora/app/data_folder.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::app::config_file_test {
namespace {

using storage::testing::ScopedEnv;
using storage::testing::TempFolder;

// Binary mode, here and in read_file, keeps line ends untouched, so that comparisons are byte for
// byte.
void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Points LOCALAPPDATA at a temporary folder, from which default_config() derives its paths, so a
// test does not depend on the user's own configuration.
class ConfigFileTest : public ::testing::Test {
  protected:
    ConfigFileTest() { env_.set("LOCALAPPDATA", folder_.path().string()); }

    [[nodiscard]] std::filesystem::path config_path() const {
        return folder_.path() / "Velmora" / "config.json";
    }
    void place(std::string_view text) const {
        std::filesystem::create_directories(config_path().parent_path());
        write_file(config_path(), text);
    }
    // Overwrites the same file at each call, so table cases can follow one another without
    // cleaning up.
    [[nodiscard]] Config read(std::string_view text) const {
        place(text);
        return load_config(config_path());
    }

    TempFolder folder_;
    ScopedEnv env_;
};

Config with_space(std::string space_dir) {
    Config config;
    config.space_dir = std::move(space_dir);
    return config;
}

// Parsing is all or nothing: one bad value, duplicate key or stray character discards the whole
// text, even a good space_dir before it. Unknown keys and trailing white space are the tolerated
// exceptions.
TEST_F(ConfigFileTest, EachInputGivesItsRecordOrTheDefaults) {
    const Config defaults = default_config();
    EXPECT_EQ(defaults.space_dir, (folder_.path() / "Velmora" / "space").string());

    Config cloud = with_space("/s");
    cloud.cloud = CloudLink{"https://cp", "a@b"};
    Config interval = with_space("/s");
    interval.snapshot_interval_secs = 3600;
    Config rate = with_space("/s");
    rate.feedback_survey_rate = 0.25F;
    Config largest_rate = with_space("/s");
    // The text 3.4028235e38 rounds to exactly this value and is accepted, while 1e39 has no finite
    // float and rejects the file, with either sign.
    largest_rate.feedback_survey_rate = std::numeric_limits<float>::max();

    struct Case {
        const char* name;
        std::string text;
        Config expected;
    };
    const Case cases[] = {
        {"only space_dir", R"({"space_dir": "/s"})", with_space("/s")},
        {"unknown key skipped", R"({"colore": [1, {"a": 2}], "space_dir": "/s"})",
         with_space("/s")},
        {"white space after", "{\"space_dir\": \"/s\"} \t\r\n", with_space("/s")},
        {"cloud link",
         R"({"space_dir": "/s", "cloud": {"email": "a@b", "x": 1, "cp_url": "https://cp"}})",
         cloud},
        {"interval", R"({"space_dir": "/s", "snapshot_interval_secs": 3600})", interval},
        {"rate", R"({"space_dir": "/s", "feedback_survey_rate": 0.25})", rate},
        {"largest float rate", R"({"space_dir": "/s", "feedback_survey_rate": 3.4028235e38})",
         largest_rate},
        {"rate beyond a float", R"({"space_dir": "/s", "feedback_survey_rate": 1e39})", defaults},
        {"negative rate beyond a float", R"({"space_dir": "/s", "feedback_survey_rate": -1e39})",
         defaults},
        {"byte-order mark", "\xEF\xBB\xBF{\"space_dir\": \"/s\"}", defaults},
        {"duplicate at the top", R"({"space_dir": "/s", "tema": "a", "tema": "b"})", defaults},
        {"duplicate in cloud",
         R"({"space_dir": "/s", "cloud": {"cp_url": "u", "email": "e", "email": "f"}})", defaults},
        {"cloud without email", R"({"space_dir": "/s", "cloud": {"cp_url": "u"}})", defaults},
        {"trailing text", R"({"space_dir": "/s"} x)", defaults},
        {"second value", R"({"space_dir": "/s"}{})", defaults},
        {"no space_dir", R"({"tema": "chiaro", "lingua": "it"})", defaults},
        {"null text", R"({"space_dir": "/s", "lingua": null})", defaults},
        {"null space_dir", R"({"space_dir": null})", defaults},
        {"negative interval", R"({"space_dir": "/s", "snapshot_interval_secs": -1})", defaults},
        {"fractional interval", R"({"space_dir": "/s", "snapshot_interval_secs": 1.5})", defaults},
        {"string for a boolean", R"({"space_dir": "/s", "lock_on_suspend": "true"})", defaults},
        {"array form", R"(["/s"])", defaults},
        {"broken UTF-8", "{\"space_dir\": \"/\xC3\"}", defaults},
        {"empty file", "", defaults},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.text), c.expected) << c.name;
    }
}

// read_config_file tells a missing file from a rejected one; load_config turns a missing file into
// the defaults. Reading must leave a rejected file as it is, so that its content can still be
// recovered.
TEST_F(ConfigFileTest, AMissingFileGivesTheDefaultsAndReadingNeverRewrites) {
    EXPECT_EQ(read_config_file(config_path()).error(), ConfigProblem::Missing);
    EXPECT_EQ(load_config(config_path()), default_config());

    const std::string rejected = R"({"space_dir": "/s"} junk)";
    place(rejected);
    EXPECT_EQ(read_config_file(config_path()).error(), ConfigProblem::Rejected);
    EXPECT_EQ(read_file(config_path()), rejected);
}

// Fixes the exact text: field order, two-space indent, unset fields written out too, and no
// newline at the end. The rate 0.1F must appear as 0.1, not as the longer decimal that widening it
// to double would give.
TEST(ConfigTextTest, TheGoldenSaveIsByteExact) {
    Config config = with_space("/home/u/.local/share/Velmora/space");
    config.cloud = CloudLink{"https://cp.example", "a\"b@c"};
    config.snapshot_interval_secs = 86400;
    config.feedback_optout = true;
    config.feedback_survey_rate = 0.1F;
    config.close_action = "lock";
    config.tema = "chiaro";
    EXPECT_EQ(config_text(config),
              "{\n"
              "  \"space_dir\": \"/home/u/.local/share/Velmora/space\",\n"
              "  \"cloud\": {\n"
              "    \"cp_url\": \"https://cp.example\",\n"
              "    \"email\": \"a\\\"b@c\"\n"
              "  },\n"
              "  \"cp_url_override\": null,\n"
              "  \"snapshot_interval_secs\": 86400,\n"
              "  \"install_id\": \"\",\n"
              "  \"diag_consent\": \"\",\n"
              "  \"beta_accettata\": \"\",\n"
              "  \"feedback_last_version\": \"\",\n"
              "  \"feedback_optout\": true,\n"
              "  \"feedback_survey_rate\": 0.1,\n"
              "  \"close_action\": \"lock\",\n"
              "  \"lock_on_suspend\": false,\n"
              "  \"lingua\": \"\",\n"
              "  \"versione_rimandata\": \"\",\n"
              "  \"tema\": \"chiaro\"\n"
              "}");
}

// JSON has no form for NaN or infinity, so null keeps the file well-formed.
TEST(ConfigTextTest, ANumberThatIsNotFiniteIsWrittenAsNull) {
    for (const float rate :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        Config config = with_space("/s");
        config.feedback_survey_rate = rate;
        EXPECT_NE(config_text(config).find("\"feedback_survey_rate\": null,"), std::string::npos);
    }
}

TEST_F(ConfigFileTest, ASavedRecordReadsBackTheSame) {
    Config config = with_space("/s");
    // A blank override must come back with its three spaces, neither trimmed nor turned into null.
    config.cp_url_override = "   ";
    config.feedback_survey_rate = 0.25F;
    config.lingua = "en";
    config.versione_rimandata = "0.51.0";
    config.install_id = std::string(32, 'a');
    ASSERT_TRUE(save_config(config_path(), config));
    EXPECT_EQ(load_config(config_path()), config);
}

TEST_F(ConfigFileTest, SavingMakesThePrivateFolderAndDropsUnknownKeys) {
    // The unknown key is accepted on reading but has no place in the record, so the next save
    // loses it.
    ASSERT_TRUE(save_config(config_path(), read(R"({"space_dir": "/s", "vecchio": 1})")));
    EXPECT_EQ(read_file(config_path()).find("vecchio"), std::string::npos);

    // Neither "a" nor "b" exists yet, so the save has to create both levels.
    const auto fresh = folder_.path() / "a" / "b" / "config.json";
    ASSERT_TRUE(save_config(fresh, with_space("/s")));
    struct stat info {};
    ASSERT_EQ(::stat(fresh.parent_path().c_str(), &info), 0);
    // The mask removes the file-type bits from st_mode, leaving the permissions: access for the
    // owner and nobody else.
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    EXPECT_EQ(load_config(fresh), with_space("/s"));
}

// A file-size limit below the new text makes the write fail part-way, as a full disk would.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Passing the limit raises SIGXFSZ, which would end the process by default. Ignored, it
        // lets the write return an error that save_config can report.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered; with the hard one unchanged, the destructor may raise it
        // again without privileges.
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

TEST_F(ConfigFileTest, AFailedSaveKeepsTheOldFileWhole) {
    ASSERT_TRUE(save_config(config_path(), with_space("/old")));
    const std::string before = read_file(config_path());
    {
        // 64 bytes cannot hold a text with a 200-character path. The inner scope lifts the limit
        // before the checks, so it does not affect later writes.
        const FileSizeLimit limit(64);
        EXPECT_FALSE(save_config(config_path(), with_space(std::string(200, 'n'))));
    }
    EXPECT_EQ(read_file(config_path()), before);
    // The folder must hold config.json and nothing else, so a failed save may not leave a partial
    // file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config_path().parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Saving over a rejected file first keeps its content under the ".invalid" name. By the second
// save the configuration is valid, so the copy must still hold the original rejected text and not
// "/u".
TEST_F(ConfigFileTest, ARejectedFileIsKeptBesideBeforeTheFirstSave) {
    const std::string rejected = R"({"space_dir": "/s", "space_dir": "/t"})";
    place(rejected);
    ASSERT_TRUE(save_config(config_path(), with_space("/u")));
    EXPECT_EQ(read_file(config_path().string() + ".invalid"), rejected);
    ASSERT_TRUE(save_config(config_path(), with_space("/v")));
    EXPECT_EQ(read_file(config_path().string() + ".invalid"), rejected);
    EXPECT_EQ(load_config(config_path()), with_space("/v"));
}

}  // namespace
}  // namespace velmora::app::config_file_test
