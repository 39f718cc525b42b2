/*
 * Tests the commands that read and change the program's settings, with a real "config.json" in a
 * temporary folder as the state they share. A test writes that file, calls commands through the
 * page, then compares either the reloaded configuration or the file's raw bytes. Setters must
 * change one field or leave the file alone, and getters must turn stored text they do not accept
 * into a default. The last two tests cover a folder that cannot be written and a file whose
 * content is rejected.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <velmora/app/config_file.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "../command_page.hpp"
#include "../unchangeable_path.hpp"

namespace velmora::commands::settings_commands_test {
namespace {

using testing::Answer;
using testing::failed;

const Answer kNull{true, "null"};

// Gives the bytes as they are on disk, so a comparison also notices a rewrite that keeps the same
// values in another layout.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Builds the refusal a setter answers: the message key, the value as an argument, then the
// fallback text with the value once more at its end. For "fr" the last two parts are "valore=fr"
// and "lingua non valida: fr".
std::string refusal(const std::string& key, const std::string& value, const std::string& text) {
    return "\x01I18N\x01" + key + "\x01valore=" + value + "\x01" + text + value;
}

// A data folder with its "config.json", the program's commands and a page calling them.
class SettingsCommandsTest : public ::testing::Test {
  protected:
    std::filesystem::path config_folder() const { return folder.path() / "dati"; }
    std::filesystem::path config_path() const { return config_folder() / "config.json"; }

    // A configuration whose every key holds something, so that a lost key shows.
    app::Config filled() const {
        app::Config config;
        config.space_dir = (folder.path() / "spazio").string();
        config.cloud = app::CloudLink{"https://cp.velmora.example", "anna@velmora.example"};
        config.cp_url_override = "https://altro.velmora.example";
        config.snapshot_interval_secs = 3600;
        config.install_id = "installazione-1";
        config.diag_consent = "sempre";
        config.beta_accettata = "2025-01-01";
        config.feedback_last_version = "0.50.8";
        config.feedback_optout = true;
        config.feedback_survey_rate = 0.25F;
        config.close_action = "quit";
        config.lock_on_suspend = false;
        config.lingua = "it";
        config.versione_rimandata = "0.51.0";
        config.tema = "sistema";
        return config;
    }

    void store(const app::Config& config) const {
        ASSERT_TRUE(app::save_config(config_path(), config));
    }
    // Writes the keys as given, without passing through a setter, so the file can hold text that
    // the setters refuse, such as "Chiaro".
    void store_json(const nlohmann::json& keys) const {
        std::filesystem::create_directories(config_folder());
        nlohmann::json config = keys;
        config["space_dir"] = (folder.path() / "spazio").string();
        std::ofstream(config_path()) << config.dump();
    }
    app::Config stored() const { return app::load_config(config_path()); }

    storage::testing::TempFolder folder;
    // No file exists yet at this path. The tests write or replace it later and expect the commands
    // to see the new content, so a configuration kept from start-up would not do.
    std::shared_ptr<app::AppState> state = app::new_app_state(config_path(), app::Session{});
    testing::CommandPage page{state};
};

TEST_F(SettingsCommandsTest, ASetterChangesItsOneFieldAndKeepsEveryOtherKey) {
    struct Case {
        const char* command;
        nlohmann::json args;
        // Makes the same edit on the expected configuration that the command should make in the
        // file.
        std::function<void(app::Config&)> change;
    };
    // The theme, language and close action come from fixed sets, but the postponed version is free
    // text: the empty text, the leading space and the accented letter must all be stored
    // unchanged. beta_accetta has no argument, so the date it stores comes from the program.
    const Case cases[] = {
        {"tema_set", {{"tema", "chiaro"}}, [](auto& c) { c.tema = "chiaro"; }},
        {"tema_set", {{"tema", "scuro"}}, [](auto& c) { c.tema = "scuro"; }},
        {"lingua_set", {{"lingua", "en"}}, [](auto& c) { c.lingua = "en"; }},
        {"close_action_set", {{"action", "lock"}}, [](auto& c) { c.close_action = "lock"; }},
        {"close_action_set", {{"action", "keep"}}, [](auto& c) { c.close_action = "keep"; }},
        {"lock_on_suspend_set", {{"enabled", true}}, [](auto& c) { c.lock_on_suspend = true; }},
        {"beta_accetta", {}, [](auto& c) { c.beta_accettata = "2026-08-16"; }},
        {"rimanda_aggiornamento", {{"versione", ""}}, [](auto& c) { c.versione_rimandata = ""; }},
        {"rimanda_aggiornamento",
         {{"versione", " 0.52.0-é"}},
         [](auto& c) { c.versione_rimandata = " 0.52.0-é"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        // Written again for each case, so that the comparison covers this command's change and
        // nothing left by the one before.
        store(filled());
        app::Config expected = filled();
        c.change(expected);
        EXPECT_EQ(page.call(c.command, c.args), kNull);
        EXPECT_EQ(stored(), expected);
    }
}

TEST_F(SettingsCommandsTest, GettersReadBackWhatTheSettersStored) {
    store(filled());
    // The stored acceptance is "2025-01-01", which is not the current date text, so there is still
    // something to accept. After beta_accetta stores "2026-08-16" the same command answers null.
    EXPECT_EQ(page.call("beta_da_accettare"), R"("2026-08-16")");
    const std::pair<const char*, nlohmann::json> sets[] = {
        {"tema_set", {{"tema", "chiaro"}}},
        {"lingua_set", {{"lingua", "en"}}},
        {"close_action_set", {{"action", "lock"}}},
        {"lock_on_suspend_set", {{"enabled", true}}},
        {"beta_accetta", {}},
    };
    for (const auto& [command, args] : sets) EXPECT_EQ(page.call(command, args), kNull) << command;
    EXPECT_EQ(page.call("tema_get"), R"("chiaro")");
    EXPECT_EQ(page.call("lingua_get"), R"("en")");
    EXPECT_EQ(page.call("close_action_get"), R"("lock")");
    EXPECT_EQ(page.call("lock_on_suspend_get"), "true");
    EXPECT_EQ(page.call("beta_da_accettare"), kNull);
}

TEST_F(SettingsCommandsTest, ASetterTakesOnlyTheExactValuesAndTouchesNothingElse) {
    struct Case {
        const char* command;
        const char* key;
        const char* value;
        const char* error_key;
        const char* text;
    };
    // Setters compare the value untouched: another capital, a space at either end or a final line
    // break is enough for a refusal. Getters are more lenient with what is already stored, as a
    // later test shows.
    const Case cases[] = {
        {"tema_set", "tema", "Chiaro", "err.tema_non_valido", "aspetto non valido: "},
        {"tema_set", "tema", " chiaro", "err.tema_non_valido", "aspetto non valido: "},
        {"tema_set", "tema", "", "err.tema_non_valido", "aspetto non valido: "},
        {"lingua_set", "lingua", "EN", "err.lingua_non_valida", "lingua non valida: "},
        {"lingua_set", "lingua", "it ", "err.lingua_non_valida", "lingua non valida: "},
        {"lingua_set", "lingua", "fr", "err.lingua_non_valida", "lingua non valida: "},
        {"close_action_set", "action", "Lock", "err.azione_non_valida", "azione non valida: "},
        {"close_action_set", "action", "quit\n", "err.azione_non_valida", "azione non valida: "},
    };
    store(filled());
    const std::string before = read_file(config_path());
    for (const Case& c : cases) {
        EXPECT_EQ(page.call(c.command, {{c.key, c.value}}),
                  failed(refusal(c.error_key, c.value, c.text)))
            << c.command << " " << c.value;
    }
    // The whole text is spelled out once, so that a mistake in refusal() cannot hide by appearing
    // on both sides of the comparison. The literal breaks after \x01 where the next letter, "e" or
    // "a", would be read as part of the hex escape.
    EXPECT_EQ(page.call("tema_set", {{"tema", "Chiaro"}}),
              failed("\x01I18N\x01"
                     "err.tema_non_valido\x01valore=Chiaro\x01"
                     "aspetto non valido: Chiaro"));
    EXPECT_EQ(read_file(config_path()), before);
}

TEST_F(SettingsCommandsTest, AGetterGivesTheStoredTextWhenItIsAcceptedOnceTrimmed) {
    struct Case {
        nlohmann::json keys;
        const char* command;
        std::string answer;
    };
    // Stored text is trimmed before it is judged, but the theme and language come back untrimmed:
    // " chiaro " passes and is returned with its spaces. The close action differs, as " lock "
    // comes back as "lock". Trimming does not change capitals, so "LOCK" falls back to "keep". An
    // absent key gives "scuro", the empty text, "keep" or false, depending on the getter.
    const Case cases[] = {
        {nlohmann::json::object(), "tema_get", R"("scuro")"},
        {{{"tema", " chiaro "}}, "tema_get", R"(" chiaro ")"},
        {{{"tema", "sistema"}}, "tema_get", R"("sistema")"},
        {{{"tema", "Chiaro"}}, "tema_get", R"("scuro")"},
        {{{"tema", "azzurro"}}, "tema_get", R"("scuro")"},
        {nlohmann::json::object(), "lingua_get", R"("")"},
        {{{"lingua", "\ten"}}, "lingua_get", R"("\ten")"},
        {{{"lingua", "EN"}}, "lingua_get", R"("")"},
        {nlohmann::json::object(), "close_action_get", R"("keep")"},
        {{{"close_action", "LOCK"}}, "close_action_get", R"("keep")"},
        {{{"close_action", " lock "}}, "close_action_get", R"("lock")"},
        {{{"close_action", "quit"}}, "close_action_get", R"("quit")"},
        {nlohmann::json::object(), "lock_on_suspend_get", "false"},
        {{{"lock_on_suspend", true}}, "lock_on_suspend_get", "true"},
    };
    for (const Case& c : cases) {
        store_json(c.keys);
        EXPECT_EQ(page.call(c.command), c.answer) << c.command << " " << c.keys.dump();
    }
    // Having no file at all must give the same defaults as a file without the keys.
    std::filesystem::remove(config_path());
    EXPECT_EQ(page.call("tema_get"), R"("scuro")");
    EXPECT_EQ(page.call("lock_on_suspend_get"), "false");
}

TEST_F(SettingsCommandsTest, WhenTheConfigCannotBeWrittenSettersAnswerWhyAndNothingChanges) {
    store(filled());
    const std::string before = read_file(config_path());
    // Made only after the configuration is stored, because from here on the folder refuses
    // changes, the test's own included. It also supplies the error text that the setters must pass
    // on to the page.
    const testing::UnchangeablePath locked(config_folder());
    if (!locked.made()) GTEST_SKIP() << "the folder cannot be made unchangeable here";
    const std::pair<const char*, nlohmann::json> sets[] = {
        {"tema_set", {{"tema", "chiaro"}}},
        {"lingua_set", {{"lingua", "en"}}},
        {"close_action_set", {{"action", "lock"}}},
        {"lock_on_suspend_set", {{"enabled", true}}},
        {"beta_accetta", {}},
        {"rimanda_aggiornamento", {{"versione", "0.52.0"}}},
    };
    for (const auto& [command, args] : sets)
        EXPECT_EQ(page.call(command, args), failed(locked.expected_error())) << command;
    EXPECT_EQ(read_file(config_path()), before);
    // The getters must still answer from the old file: a setter that failed to write may not leave
    // its new value in memory.
    EXPECT_EQ(page.call("tema_get"), R"("sistema")");
    EXPECT_EQ(page.call("lingua_get"), R"("it")");
    EXPECT_EQ(page.call("close_action_get"), R"("quit")");
    EXPECT_EQ(page.call("lock_on_suspend_get"), "false");
    EXPECT_EQ(page.call("beta_da_accettare"), R"("2026-08-16")");
}

TEST_F(SettingsCommandsTest, ARejectedConfigIsKeptAsInvalidWhenASetterWrites) {
    std::filesystem::create_directories(config_folder());
    // The "tema" key appears twice, and that makes the whole file rejected instead of letting one
    // of the two values win.
    const std::string rejected = R"({"space_dir": "/s", "tema": "chiaro", "tema": "scuro"})";
    std::ofstream(config_path()) << rejected;
    // "scuro" is the default but also the second of the duplicate values, so this answer alone
    // does not prove the rejection. The comparison at the end does, since it expects the default
    // configuration with only the language changed.
    EXPECT_EQ(page.call("tema_get"), R"("scuro")");
    EXPECT_EQ(page.call("lingua_set", {{"lingua", "en"}}), kNull);
    // The setter replaces the rejected file, so the user's original text has to survive byte for
    // byte under the other name.
    EXPECT_EQ(read_file(config_folder() / "config.json.invalid"), rejected);
    app::Config expected = app::default_config();
    expected.lingua = "en";
    EXPECT_EQ(stored(), expected);
}

}  // namespace
}  // namespace velmora::commands::settings_commands_test
