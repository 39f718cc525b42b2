/*
 * Pins the exact bytes of the errors shown to the user: a tag between \x01 bytes, then either a
 * key, name=value parameters and the Italian text, or the plain system text. Each test walks a
 * table whose rows pair an input with the whole expected string, so a change of wording, parameter
 * order or separator fails here. The session tests also depend on an expired flag kept outside
 * them, which each row sets before its calls.
 */
#include <gtest/gtest.h>

#include <velmora/app/user_error.hpp>
#include <velmora/storage/session_expiry.hpp>

namespace velmora::app {
namespace {

using namespace std::string_literals;

TEST(UserErrorTest, TheBuilderWritesItsBytesAndBlanksSeparatorsInValues) {
    // The literal is split because a hex escape takes every hex digit after it: "\x01b" would be
    // the single byte 0x1b. The value holds the separator itself, which must come out as a blank
    // ("a b") or it would end the parameter early.
    const ErrorParameter one[] = {{"nome", "a\x01" "b"}};
    const ErrorParameter two[] = {{"@azione", "azione.bloccare"}, {"n", "3"}};
    struct Case {
        std::span<const ErrorParameter> parameters;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "\x01I18N\x01" "err.k\x01Testo."s},
        {one, "\x01I18N\x01" "err.k\x01nome=a b\x01Testo."s},
        {two, "\x01I18N\x01" "err.k\x01@azione=azione.bloccare\x01n=3\x01Testo."s},
    };
    for (const Case& c : cases) EXPECT_EQ(i18n_error("err.k", c.parameters, "Testo."), c.expected);
}

class SessionFlagTest : public ::testing::Test {
  protected:
    // Runs after a failed expectation too, so a flag left true by the last row can't reach a later
    // test in this process.
    ~SessionFlagTest() override { storage::reset_session_state(); }
};

TEST_F(SessionFlagTest, ExpiredSessionAndRunningCopyErrorsFollowTheFlag) {
    const std::string expired =
        "\x01I18N\x01" "err.sessione.scaduta\x01La sessione è scaduta. Rifai l'accesso.";
    const std::string copy =
        "\x01I18N\x01" "err.copia_in_corso.punto\x01Una copia è ancora in corso su questo disco: "
        "il punto si può creare appena finisce.";
    const std::string busy = "pubblicazione: una copia è ancora in corso";
    struct Case {
        bool expired_flag;
        std::string session_error;
        std::string copy_error_of_other;
        std::string copy_error_of_busy;
    };
    // The flag turns any other failure into the expired-session error, but the running-copy text
    // gives the same error in both rows: it takes precedence over the flag.
    const Case cases[] = {
        {false, "\x01SYS\x01rete giù", "\x01SYS\x01rete giù", copy},
        {true, expired, expired, copy},
    };
    for (const Case& c : cases) {
        storage::set_session_expired(c.expired_flag);
        EXPECT_EQ(session_expired_error("rete giù"), c.session_error) << c.expired_flag;
        EXPECT_EQ(session_expired_error(desktop::DesktopError{"rete giù"}), c.session_error);
        EXPECT_EQ(copy_in_progress_error("rete giù"), c.copy_error_of_other) << c.expired_flag;
        EXPECT_EQ(copy_in_progress_error(busy), c.copy_error_of_busy) << c.expired_flag;
    }
}

TEST(DiskInUseErrorTest, ListsUpToFiveFilesAndCountsTheRest) {
    const std::vector<std::string> paths = {"docs/a.txt", "b.txt", "x/y/c.txt", "d", "e",
                                            "f",          "g"};
    const std::string tail = ", oppure interrompi la copia dalla finestra di Esplora file.";
    // Only the last path component is listed, so "x/y/c.txt" shows as "c.txt".
    const std::string five = "\u2022 a.txt\n\u2022 b.txt\n\u2022 c.txt\n\u2022 d\n\u2022 e";
    struct Case {
        std::size_t records;
        std::string action;
        std::string expected;
    };
    // Five records is the boundary: all are listed and altri stays 0. Seven list five and give
    // altri=2 with the extra "altri 2" line. "azione.altro" shows the general wording
    // "continuare", though its key is still passed on unchanged.
    const Case cases[] = {
        {0, "azione.bloccare",
         "\x01I18N\x01" "err.disco.in_uso.generico\x01@azione=azione.bloccare\x01"
         "Il disco è in uso: una copia è ancora in corso. Aspetta che finisca prima di bloccare "
         "la sessione, oppure interrompila dalla finestra di copia di Esplora file."},
        {1, "azione.chiudere_disco",
         "\x01I18N\x01" "err.disco.in_uso.uno\x01" "elenco=\u2022 a.txt\x01" "altri=0\x01"
         "@azione=azione.chiudere_disco\x01Il disco è in uso: un file è ancora in scrittura."
         "\n\n\u2022 a.txt\n\nAspetta che finisca prima di chiudere il disco" + tail},
        {5, "azione.altro",
         "\x01I18N\x01" "err.disco.in_uso.molti\x01" "elenco=" + five + "\x01" "altri=0\x01"
         "@azione=azione.altro\x01Il disco è in uso: alcuni file sono ancora in scrittura.\n\n" +
             five + "\n\nAspetta che finisca prima di continuare" + tail},
        {7, "azione.bloccare",
         "\x01I18N\x01" "err.disco.in_uso.molti_troncato\x01" "elenco=" + five + "\x01"
         "altri=2\x01@azione=azione.bloccare\x01Il disco è in uso: alcuni file sono ancora in "
         "scrittura.\n\n" + five + "\n\u2026e altri 2.\n\nAspetta che finisca prima di bloccare "
         "la sessione" + tail},
    };
    for (const Case& c : cases) {
        // Takes the first c.records paths, so a row may not ask for more than the seven in the
        // list.
        const std::span<const std::string> given(paths.data(), c.records);
        EXPECT_EQ(disk_in_use_error(given, c.records, c.action), c.expected) << c.records;
    }
}

}  // namespace
}  // namespace velmora::app
