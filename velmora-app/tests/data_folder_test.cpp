/*
 * Checks how the data folder, the diagnostic log paths and the interface locale follow from
 * environment variables. Most cases are rows of a table, each run under a ScopedEnv of its own so
 * that no row sees the variables of the one before. In the rows std::nullopt means an unset
 * variable, which is not the same as an empty one for every lookup.
 */
#include <gtest/gtest.h>

#include <velmora/app/data_folder.hpp>
#include <velmora/storage/testing/scoped_env.hpp>

namespace velmora::app::data_folder_test {
namespace {

using storage::testing::ScopedEnv;
using Value = std::optional<std::string>;

TEST(DataFolderTest, TheDataFolderFollowsTheEnvironmentAndNeverTheTemporaryFolder) {
    struct Case {
        Value local_app_data;
        Value xdg_data_home;
        Value home;
        std::filesystem::path expected;
    };
    // LOCALAPPDATA wins over XDG_DATA_HOME, which wins over HOME. An empty value, or one that is
    // not valid UTF-8, is passed over as if unset: "/l\xFF" gives way to "/x", so the answer is
    // "/x/Velmora".
    const Case cases[] = {
        {"/l", "/x", "/h", "/l/Velmora"},
        {std::nullopt, "/x", "/h", "/x/Velmora"},
        {"", "/x", "/h", "/x/Velmora"},
        {"/l\xFF", "/x", "/h", "/x/Velmora"},
        {std::nullopt, std::nullopt, "/h", "/h/.local/share/Velmora"},
        {"", "", "/h", "/h/.local/share/Velmora"},
    };
    for (const Case& c : cases) {
        ScopedEnv env;
        env.set("LOCALAPPDATA", c.local_app_data);
        env.set("XDG_DATA_HOME", c.xdg_data_home);
        env.set("HOME", c.home);
        EXPECT_EQ(data_dir(), c.expected) << c.local_app_data.value_or("(unset)");
    }

    ScopedEnv env;
    env.set("LOCALAPPDATA", std::nullopt);
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("HOME", std::nullopt);
    // TMPDIR is set so that a fallback to the temporary folder would show as a path under /tmp.
    env.set("TMPDIR", "/tmp");
    const std::string from_password_database = data_dir().string();
    EXPECT_TRUE(from_password_database.ends_with("/.local/share/Velmora"));
    EXPECT_FALSE(from_password_database.starts_with("/tmp"));
}

TEST(DataFolderTest, TheDiagnosticLogPathTakesTheOverrideAsItStands) {
    struct Case {
        Value diag_file;
        std::filesystem::path expected;
    };
    // An empty override still counts as set, unlike an empty LOCALAPPDATA: the path comes out
    // empty and not as the default under /l.
    const Case cases[] = {
        {std::nullopt, "/l/Velmora/velmora-diag.log"},
        {"/elsewhere/log.txt", "/elsewhere/log.txt"},
        {"", ""},
    };
    for (const Case& c : cases) {
        ScopedEnv env;
        env.set("LOCALAPPDATA", "/l");
        env.set("VELMORA_DIAG_FILE", c.diag_file);
        EXPECT_EQ(diag_log_path(), c.expected);
    }
}

TEST(DataFolderTest, TheRotatedLogIsTheLogPathWithOneAppended) {
    ScopedEnv env;
    env.set("VELMORA_DIAG_FILE", "/elsewhere/log.txt");
    // The suffix goes after the whole name, so log.txt becomes log.txt.1, and the current log
    // comes first in the pair.
    EXPECT_EQ(rotated_diag_log_path(),
              (std::array<std::filesystem::path, 2>{"/elsewhere/log.txt", "/elsewhere/log.txt.1"}));
}

TEST(DataFolderTest, TheInterfaceLocaleComesFromLangThenLanguage) {
    struct Case {
        Value lang;
        Value language;
        std::string expected;
    };
    // An empty LANG is an answer and hides LANGUAGE, while a LANG that is not valid UTF-8 is
    // skipped: "\xC3" with "fr" gives "fr". When neither can be used the locale is it-IT.
    const Case cases[] = {
        {"en_GB.UTF-8", "fr", "en_GB.UTF-8"},
        {"", "fr", ""},
        {std::nullopt, "fr", "fr"},
        {"\xC3", "fr", "fr"},
        {std::nullopt, std::nullopt, "it-IT"},
        {"\xC3", "\xFF", "it-IT"},
    };
    for (const Case& c : cases) {
        ScopedEnv env;
        env.set("LANG", c.lang);
        env.set("LANGUAGE", c.language);
        EXPECT_EQ(ui_locale(), c.expected);
    }
}

}  // namespace
}  // namespace velmora::app::data_folder_test
