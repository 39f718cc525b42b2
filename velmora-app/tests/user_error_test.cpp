/*
 * Checks, byte for byte, the strings that carry user errors: byte 0x01 starts a piece, and the
 * pieces run from a marker through the key and the name=value parameters to the Italian text.
 * Expected strings are spelled with pieces() and compared whole with what the error builders
 * return, so a change of order, wording or separator fails. Values that come from outside the
 * program must not be able to add pieces of their own. The session tests depend on an expired flag
 * that outlives a single call, so their fixture resets it.
 */
#include <gtest/gtest.h>

#include <velmora/app/storage_failure_text.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/storage/session_expiry.hpp>

namespace velmora::app::user_error_test {
namespace {

// Byte 0x01 before each piece: {"I18N", key, params..., text} spells a user error.
std::string pieces(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) {
        // The separator leads its piece and none closes the string: {"SYS", "x"} gives 0x01 SYS
        // 0x01 x, and an empty list gives an empty string.
        text += '\x01';
        text += part;
    }
    return text;
}

TEST(UserErrorTest, TheBuilderWritesItsBytesAndBlanksSeparatorsInValues) {
    // A hex escape takes in as many hex digits as follow it; it ends here because z is not one. A
    // digit or a letter from a to f in its place would change the byte.
    const ErrorParameter one[] = {{"nome", "a\x01z"}};
    const ErrorParameter two[] = {{"@azione", "azione.bloccare"}, {"n", "3"}};
    struct Case {
        // Only a view: the arrays above must outlive the cases.
        std::span<const ErrorParameter> parameters;
        std::string expected;
    };
    const Case cases[] = {
        {{}, pieces({"I18N", "err.k", "Testo."})},
        {one, pieces({"I18N", "err.k", "nome=a z", "Testo."})},
        {two, pieces({"I18N", "err.k", "@azione=azione.bloccare", "n=3", "Testo."})},
    };
    for (const Case& c : cases) EXPECT_EQ(i18n_error("err.k", c.parameters, "Testo."), c.expected);
}

// A file name or a store's error code holding the separator, as a text quotes it.
TEST(UserErrorTest, AnOutsideSeparatorStartsNoPieceInTheValueNorInTheText) {
    // Left as it is, this value would end its own piece and add a false @azione parameter. Both
    // separators must become one blank apiece, in the parameter and in the sentence that quotes
    // it.
    const std::string forged = "a\x01@azione=azione.bloccare\x01";
    const std::string blanked = "a @azione=azione.bloccare ";
    const ErrorParameter file[] = {{"nome", forged}};
    storage::StorageError refused =
        storage::StorageError::backend("lo storage S3 ha risposto HTTP 500 (" + forged + ")");
    // The refusal kind decides the key and the opening sentence expected below; the backend's own
    // text goes into "errore" and the end of the sentence.
    refused.refusal = storage::StorageRefusal::TrialFailed;
    const std::string s3_text = "lo storage S3 ha risposto HTTP 500 (" + blanked + ")";
    struct Case {
        std::string_view name;
        std::string built;
        std::string expected;
    };
    const Case cases[] = {
        {"file name", i18n_error("err.k", file, "Il file " + forged + " manca."),
         pieces({"I18N", "err.k", "nome=" + blanked, "Il file " + blanked + " manca."})},
        {"S3 code", storage_failure_text(refused),
         pieces({"I18N", "err.storage.prova", "errore=" + s3_text,
                 "Lo storage non ha superato la prova di scrittura: " + s3_text})},
    };
    for (const Case& c : cases) EXPECT_EQ(c.built, c.expected) << c.name;
}

class SessionFlagTest : public ::testing::Test {
  protected:
    // Runs after a failed expectation too, so a flag left raised cannot change the outcome of a
    // later test.
    ~SessionFlagTest() override { storage::reset_session_state(); }
};

TEST_F(SessionFlagTest, ExpiredSessionAndRunningCopyErrorsFollowTheFlag) {
    const std::string expired =
        pieces({"I18N", "err.sessione.scaduta", "La sessione è scaduta. Rifai l'accesso."});
    const std::string copy = pieces({"I18N", "err.copia_in_corso.punto",
                                     "Una copia è ancora in corso su questo disco: il punto si "
                                     "può creare appena finisce."});
    const std::string system = pieces({"SYS", "rete giù"});
    // A text with this wording gives the running-copy error whether the flag is up or down;
    // another text, such as "rete giù", follows the flag.
    const std::string busy = "pubblicazione: una copia è ancora in corso";
    struct Case {
        bool expired_flag;
        std::string session_error;
    };
    // With the flag down the text passes through as a SYS piece; with it up the same text is
    // dropped and the expired-session error takes its place.
    const Case cases[] = {{false, system}, {true, expired}};
    for (const Case& c : cases) {
        storage::set_session_expired(c.expired_flag);
        EXPECT_EQ(session_expired_error("rete giù"), c.session_error) << c.expired_flag;
        EXPECT_EQ(session_expired_error(desktop::DesktopError{"rete giù"}), c.session_error);
        EXPECT_EQ(copy_in_progress_error("rete giù"), c.session_error) << c.expired_flag;
        EXPECT_EQ(copy_in_progress_error(busy), copy) << c.expired_flag;
    }
}

TEST(DiskInUseErrorTest, ListsUpToFiveFilesAndCountsTheRest) {
    // The list shows names without their folders: "x/y/c.txt" appears as "c.txt".
    const std::vector<std::string> paths = {"docs/a.txt", "b.txt", "x/y/c.txt", "d", "e", "f", "g"};
    const std::string busy = "Il disco è in uso: ";
    const std::string wait = "\n\nAspetta che finisca prima di ";
    const std::string tail = ", oppure interrompi la copia dalla finestra di Esplora file.";
    const std::string one = "\u2022 a.txt";
    const std::string five = "\u2022 a.txt\n\u2022 b.txt\n\u2022 c.txt\n\u2022 d\n\u2022 e";
    struct Case {
        std::size_t records;
        std::string action;
        std::string expected;
    };
    // The number of records picks the key: 0 has no list, 1 has its own singular sentence, 5 still
    // fits whole, and 7 shows five names and counts 7 - 5 = 2 in "altri". The @azione parameter
    // keeps the action's key, while the sentence spells it in words; "azione.altro" becomes
    // "continuare".
    const Case cases[] = {
        {0, "azione.bloccare",
         pieces({"I18N", "err.disco.in_uso.generico", "@azione=azione.bloccare",
                 busy + "una copia è ancora in corso. Aspetta che finisca prima di bloccare la "
                        "sessione, oppure interrompila dalla finestra di copia di Esplora file."})},
        {1, "azione.chiudere_disco",
         pieces({"I18N", "err.disco.in_uso.uno", "elenco=" + one, "altri=0",
                 "@azione=azione.chiudere_disco",
                 busy + "un file è ancora in scrittura.\n\n" + one + wait + "chiudere il disco" +
                     tail})},
        {5, "azione.altro",
         pieces({"I18N", "err.disco.in_uso.molti", "elenco=" + five, "altri=0",
                 "@azione=azione.altro",
                 busy + "alcuni file sono ancora in scrittura.\n\n" + five + wait + "continuare" +
                     tail})},
        {7, "azione.bloccare",
         pieces({"I18N", "err.disco.in_uso.molti_troncato", "elenco=" + five, "altri=2",
                 "@azione=azione.bloccare",
                 busy + "alcuni file sono ancora in scrittura.\n\n" + five + "\n\u2026e altri 2." +
                     wait + "bloccare la sessione" + tail})},
    };
    for (const Case& c : cases) {
        // The first c.records paths, none for 0. A case may not ask for more than the seven in the
        // vector, or the span would run past its end.
        const std::span<const std::string> given(paths.data(), c.records);
        EXPECT_EQ(disk_in_use_error(given, c.records, c.action), c.expected) << c.records;
    }
}

}  // namespace
}  // namespace velmora::app::user_error_test
