/*
 * Pins down how a report line is made fit to send: redact_paths replaces path-like words and
 * quoted names with a marker, and clip_report_line first cuts to 500 characters and then redacts.
 * The order shows in the results, since a slash beyond the cut has no effect while a quote opened
 * before it still hides what follows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <velmora/commands/service/report_lines.hpp>

namespace velmora::commands::report_lines_test {
namespace {

TEST(ReportLinesTest, PathLikeWordsAreOmittedAndEverythingElseStays) {
    struct Case {
        const char* name;
        std::string line;
        std::string redacted;
    };
    // Blanks, tabs, line feeds and non-breaking spaces separate words and come back unchanged. A
    // word goes if it holds a slash or an @, or starts with a single letter and a colon: "C:Foto"
    // goes, "errore:" stays. A word starting with file# and a digit is kept whole, even with a
    // slash later on.
    const std::vector<Case> cases = {
        {"a Windows path among a token and plain words",
         "copia file#0a1b2c3d da C:\\Utenti\\anna\\foto.jpg fallita",
         "copia file#0a1b2c3d da <omitted> fallita"},
        {"a URL", "GET https://esempio.it/v1/x ok", "GET <omitted> ok"},
        {"a date with slashes", "il 12/03/2024 alle 10", "il <omitted> alle 10"},
        {"a path after a tab, the tab kept", "aperto\t/home/anna/segreto.txt", "aperto\t<omitted>"},
        {"a path after a line feed", "riga\n/home/anna/x", "riga\n<omitted>"},
        {"a path after a non-breaking space", "in\u00A0/srv/dati", "in\u00A0<omitted>"},
        {"a drive-relative path", "salvato in C:Foto", "salvato in <omitted>"},
        {"a bare drive and a lower-case one", "D: c:\\x", "<omitted> <omitted>"},
        {"a tag keeps whatever follows its digits", "file#1/appunti.txt", "file#1/appunti.txt"},
        {"a tag with a path after it", "letto file#12/a", "letto file#12/a"},
        {"a drive after file# is no tag", "file#C:\\x", "<omitted>"},
        {"file# alone is no tag", "file# file#/x", "file# <omitted>"},
        {"a relative path", "aperto file/x", "aperto <omitted>"},
        {"an e-mail address", "utente anna.rossi@example.com collegato",
         "utente <omitted> collegato"},
        {"a quoted name, blanks and all", "disco «Foto 2024» montato", "disco «<omitted>» montato"},
        {"two quoted names", "«a» e «b/c»", "«<omitted>» e «<omitted>»"},
        {"a quote left open hides the rest", "rinomina «Foto segrete", "rinomina «<omitted>"},
        {"one blank gives two empty words", " ", " "},
        {"consecutive blanks give empty words", "a  b ", "a  b "},
        {"words with colons that are no drive", "ms=12 errore: disco", "ms=12 errore: disco"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(redact_paths(c.line), c.redacted) << c.name;
}

TEST(ReportLinesTest, AReportLineKeepsItsFirst500CharactersRedacted) {
    EXPECT_EQ(clip_report_line(std::string(600, 'a')), std::string(500, 'a'));
    // 499 letters and the slash make exactly 500 characters, so the slash survives the cut and the
    // whole word is replaced.
    EXPECT_EQ(clip_report_line(std::string(499, 'a') + "/" + std::string(100, 'b')), "<omitted>");
    EXPECT_EQ(clip_report_line(std::string(500, 'a') + "/"), std::string(500, 'a'))
        << "a slash past the cut is not there any more";
    // 498 letters, a blank and the quote fill the 500. The marker is added after the cut, so the
    // result is longer than 500 characters.
    EXPECT_EQ(clip_report_line(std::string(498, 'a') + " «" + std::string(100, 'b') + "»"),
              std::string(498, 'a') + " «<omitted>")
        << "the cut comes first, so a quote it leaves open hides its remaining part";
    std::string accented;
    for (int i = 0; i < 600; ++i) accented += "è";
    std::string kept;
    for (int i = 0; i < 500; ++i) kept += "è";
    EXPECT_EQ(clip_report_line(accented), kept) << "characters are counted, not bytes";
    EXPECT_EQ(clip_report_line(""), "");
}

}  // namespace
}  // namespace velmora::commands::report_lines_test
