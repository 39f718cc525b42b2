/*
 * Tests the commands that tell the page about the program, open web pages and give the third-party
 * licence texts. Commands go through a page bound to an application state whose opener is replaced
 * by a recorder, so the tests can read the addresses and make a start fail on request. The licence
 * test instead splits the returned text into lines and compares its opening list with the framed
 * sections that follow.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <velmora/commands/build_settings.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/shell/testing/default_program_recorder.hpp>
#include <velmora/storage/session_expiry.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "../command_page.hpp"

namespace velmora::commands::information_commands_test {
namespace {

using testing::Answer;
using testing::failed;

const Answer kNull{true, "null"};

class InformationCommandsTest : public ::testing::Test {
  protected:
    InformationCommandsTest() { state->open_with_default_program = opened.opener(); }
    // One test marks the session as expired, and that mark lives outside the fixture; without the
    // reset it would reach the tests that run afterwards in the same process.
    ~InformationCommandsTest() override { storage::reset_session_state(); }

    std::string base() const { return std::string(kWebsiteBase); }

    // The order of these members matters: the state's initializer uses the folder's path and the
    // page is built from the state.
    storage::testing::TempFolder folder;
    shell::testing::DefaultProgramRecorder opened;
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
    testing::CommandPage page{state};
};

TEST_F(InformationCommandsTest, TheProgramTellsItsVersionCommitAndFeatures) {
    EXPECT_TRUE(std::regex_match(std::string(kBuildCommit), std::regex("[0-9a-f]{7}")))
        << kBuildCommit;
    EXPECT_EQ(page.call("info_app"), R"({"versione":"0.50.9","commit":")" +
                                         std::string(kBuildCommit) + R"(","beta":true})");
    EXPECT_EQ(page.call("app_version"), R"("0.50.9")");
    EXPECT_EQ(page.call("capacita"), R"({"cloud_velmora":false,"beta":true,"diagnostica":false})");
    // The answer depends on the machine that runs the test, so it is compared with the same probe
    // instead of a fixed value.
    EXPECT_EQ(page.call("winfsp_installed"), mount::winfsp_install_dir_found() ? "true" : "false");
}

TEST_F(InformationCommandsTest, APublicPageOpensAtItsPathInTheLanguageAskedForExactly) {
    struct Case {
        const char* id;
        const char* lingua;
        const char* path;
    };
    // Only the exact text "en" adds the /en prefix; "EN", "en " with its space, "fr" and the empty
    // text get the unprefixed path without an error. The id is not always the path: release_notes
    // leads to /changelog.
    const Case cases[] = {
        {"website", "it", ""},
        {"website", "EN", ""},
        {"website", "en", "/en"},
        {"website", "", ""},
        {"licenses", "en", "/en/licenses"},
        {"licenses", "it", "/licenses"},
        {"release_notes", "en", "/en/changelog"},
        {"release_notes", "fr", "/changelog"},
        {"support", "en ", "/support"},
        {"terms", "en", "/en/terms"},
        {"privacy", "it", "/privacy"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        EXPECT_EQ(page.call("apri_pagina_pubblica", {{"id", c.id}, {"lingua", c.lingua}}), kNull)
            << c.id << " " << c.lingua;
        expected.push_back(base() + c.path);
    }
    EXPECT_EQ(opened.targets(), expected);
}

TEST_F(InformationCommandsTest, AnUnknownPageIsRefusedAndNothingOpens) {
    // "changelog" is part of an address but not an id, so it is refused like the ids with other
    // capitals or a trailing space.
    for (const char* id : {"Website", "website ", "LICENSES", "changelog", ""}) {
        // The literal is split after the second \x01 because a hex escape takes in every hex digit
        // that follows, and the "e" of "err" is one.
        EXPECT_EQ(page.call("apri_pagina_pubblica", {{"id", id}, {"lingua", "it"}}),
                  failed("\x01I18N\x01"
                         "err.pagina_sconosciuta\x01"
                         "Pagina non riconosciuta."))
            << id;
    }
    EXPECT_TRUE(opened.targets().empty());
}

TEST_F(InformationCommandsTest, ABrowserThatCannotStartIsAFaultOrTheExpiredSession) {
    const nlohmann::json licenses = {{"id", "licenses"}, {"lingua", "en"}};
    // Two failures are queued, one for each call below. The same fault is reported as a system
    // error first and as the expired session once the mark is set.
    opened.fail_next(2, "programma xdg-open non trovato nel PATH");
    EXPECT_EQ(page.call("apri_pagina_pubblica", licenses),
              failed("\x01SYS\x01programma xdg-open non trovato nel PATH"));
    storage::mark_session_expired();
    EXPECT_EQ(page.call("apri_pagina_pubblica", licenses),
              failed("\x01I18N\x01"
                     "err.sessione.scaduta\x01"
                     "La sessione è scaduta. Rifai l'accesso."));
    // The recorder keeps the targets of failed starts too, so both attempts show up here.
    EXPECT_EQ(opened.targets(), std::vector<std::string>(2, base() + "/en/licenses"));
}

// Unlike the public pages, this command does not pass a failed start on to the page: the second
// call answers null although the opener failed.
TEST_F(InformationCommandsTest, TheWinfspDownloadPageOpensAndAFailedStartStillAnswersNull) {
    EXPECT_EQ(page.call("open_winfsp_download"), kNull);
    opened.fail_next(1, "programma xdg-open non trovato nel PATH");
    EXPECT_EQ(page.call("open_winfsp_download"), kNull);
    EXPECT_EQ(opened.targets(), std::vector<std::string>(2, std::string(kWinfspDownloadPage)));
}

// Blank lines are kept, since the section checks count fixed offsets from a frame; a final line
// break adds no extra line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The lines after "Usata da:" that name the components, up to the line of dashes.
std::vector<std::string> users_of(const std::vector<std::string>& lines, std::size_t section) {
    // The section index is that of the upper line of equals signs: the name is at +1, the lower
    // line at +2, a blank at +3, "Usata da:" at +4 and the first component at +5. Cutting four
    // characters removes the "  - " mark.
    std::vector<std::string> users;
    for (std::size_t i = section + 5; i < lines.size() && lines[i].starts_with("  - "); ++i)
        users.push_back(lines[i].substr(4));
    return users;
}

TEST_F(InformationCommandsTest, TheLicenceTextsListEachLicenceWithItsComponentsAndText) {
    const Answer answer = page.call("licenze_terze_parti");
    ASSERT_TRUE(answer.ok);
    // The answer is a JSON string, so it has to be parsed before its escaped line breaks become
    // real ones.
    const auto lines = lines_of(nlohmann::json::parse(answer.text).get<std::string>());
    const std::string equals(80, '='), dashes(80, '-');
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[0], "Licenze dei componenti di terze parti");
    EXPECT_EQ(lines[1], std::string(lines[0].size(), '='));

    // The list of licences, each with its count of components.
    const auto list = std::ranges::find(lines, "Licenze presenti:");
    ASSERT_NE(list, lines.end());
    std::vector<std::pair<std::string, std::size_t>> listed;
    // The class [ei] accepts both the singular "componente" and the plural "componenti".
    const std::regex entry(R"(  - (.+) \((\d+) component[ei]\))");
    for (auto line = std::next(list); line != lines.end() && !line->empty(); ++line) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(*line, parts, entry)) << *line;
        listed.emplace_back(parts[1], std::stoul(parts[2]));
    }
    EXPECT_GE(listed.size(), 5u);

    // Then, for each, its framed section with as many components and its text after dashes.
    std::vector<std::pair<std::string, std::size_t>> sections;
    std::size_t frontend = 0;
    for (std::size_t i = 0; i + 3 < lines.size(); ++i) {
        // A section is recognised by its frame alone: two full lines of equals signs with one line
        // between them. The title's underline is only as long as the title, so it does not match.
        if (lines[i] != equals || lines[i + 2] != equals) continue;
        if (lines[i + 1] == "Componenti del frontend") {
            frontend = i;
            break;
        }
        EXPECT_EQ(lines[i + 3], "") << lines[i + 1];
        EXPECT_EQ(lines[i + 4], "Usata da:") << lines[i + 1];
        const auto users = users_of(lines, i);
        ASSERT_LT(i + 5 + users.size(), lines.size());
        EXPECT_EQ(lines[i + 5 + users.size()], dashes) << lines[i + 1];
        sections.emplace_back(lines[i + 1], users.size());
        if (lines[i + 1] == "ISC") {
            ASSERT_EQ(users.size(), 1u);
            EXPECT_TRUE(std::regex_match(users[0], std::regex(R"(libsodium \d+\.\d+\.\d+\S*)")))
                << users[0];
            // With a single component at i + 5, the dashes stand at i + 6 and the licence text
            // begins at i + 7.
            EXPECT_TRUE(lines[i + 7].starts_with("Permission to use, copy, modify"))
                << lines[i + 7];
        }
        // Together with the loop's own step this moves to i + 5, past the frame and the "Usata
        // da:" line.
        i += 4;
    }
    // Comparing the pairs as vectors checks names, counts and order together, so a licence listed
    // without a section, or the reverse, fails.
    EXPECT_EQ(sections, listed);
    ASSERT_GT(frontend, 0u);
    EXPECT_EQ(lines[frontend + 3], "");
    EXPECT_GT(lines.size(), frontend + 4);
}

}  // namespace
}  // namespace velmora::commands::information_commands_test
