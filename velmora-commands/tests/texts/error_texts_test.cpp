/*
 * Fixes the strings a failed command hands to the page. command_error_text turns a CoreError into
 * one and data_format_error_text rewrites a finished text; the tests pass the result to
 * parse_error_string, which splits it as the page does into a plain text, a system fault or a user
 * error with key, parameters and fallback. Expected values are built with small helpers and
 * compared whole. The session-expired flag is shared by the process, so the tests that depend on
 * it go through a fixture that clears it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/testing/error_contract.hpp>
#include <velmora/commands/texts/error_texts.hpp>
#include <velmora/crypto/header_error.hpp>
#include <velmora/storage/session_expiry.hpp>
#include <velmora/storage/storage_error.hpp>

namespace velmora::commands::error_texts_test {
namespace {

using state::CoreError;
using testing::ErrorForm;
using testing::parse_error_string;
using testing::ParsedError;
using testing::ParsedParameter;

// Written out here and not taken from the program, so a changed word in a text fails a test.
constexpr std::string_view kUnreachableText =
    "Server Velmora non raggiungibile: controlla la connessione e riprova.";
constexpr std::string_view kNewerDiskText =
    "Questo disco è stato creato con una versione più recente di Velmora. Aggiorna l'app per "
    "aprirlo: così com'è, aprirlo rischierebbe di danneggiarne i dati.";
constexpr std::string_view kOldDiskText =
    "Questo disco è in un formato non più supportato da questa versione di Velmora.";
constexpr std::string_view kNewerInstallationText =
    "I dati di questa installazione non sono leggibili da questa versione di Velmora: "
    "probabilmente sono stati usati con una versione più recente. Aggiorna l'app e riprova.";

// 0x01 "I18N" 0x01, the bytes before a user error's key.
constexpr std::size_t kUserPrefixBytes = 6;

ParsedError plain(std::string_view text) {
    return {.form = ErrorForm::Plain, .key = {}, .parameters = {}, .text = std::string(text)};
}

// The text stands without its prefix, 0x01 SYS 0x01, which the parser takes off.
ParsedError fault(std::string_view text) {
    return {.form = ErrorForm::System, .key = {}, .parameters = {}, .text = std::string(text)};
}

ParsedError user(std::string_view key, std::vector<ParsedParameter> parameters,
                 std::string_view fallback) {
    return {.form = ErrorForm::User,
            .key = std::string(key),
            .parameters = std::move(parameters),
            .text = std::string(fallback)};
}

// What takes the place of a system fault while the session-expired flag is set.
ParsedError session_expired() {
    return user("err.sessione.scaduta", {}, "La sessione è scaduta. Rifai l'accesso.");
}

// Each test leaves the process-wide session-expired flag clear, as a new sign-in does.
class CommandErrorTextTest : public ::testing::Test {
  protected:
    CommandErrorTextTest() { storage::reset_session_state(); }
    ~CommandErrorTextTest() override { storage::reset_session_state(); }
};

TEST_F(CommandErrorTextTest, CommandErrorTextTakesTheFirstMatchingTestWhateverTheSession) {
    struct Case {
        std::string_view label;
        CoreError error;
        ParsedError signed_in;
        ParsedError expired;
    };
    // The order of the tests shows in the second case, which names both the data format and an
    // unreachable server and gets the unreachable text. The fifth says "più recente" without
    // "formato dei dati" and stays a fault, so those words alone do not bring the newer-disk text.
    // Plain texts are the same in both columns; the faults give way to the expired session.
    const Case cases[] = {
        {"unreachable service", CoreError::from_storage(storage::StorageError::offline()),
         plain(kUnreachableText), plain(kUnreachableText)},
        {"unreachable service and data format",
         CoreError::other(
             "formato dei dati: lettura interrotta (offline: server non raggiungibile)"),
         plain(kUnreachableText), plain(kUnreachableText)},
        {"newer data format", CoreError::from_header(crypto::HeaderError::newer(4)),
         plain(kNewerDiskText), plain(kNewerDiskText)},
        {"older data format", CoreError::from_header(crypto::HeaderError::unrecognised()),
         plain(kOldDiskText), plain(kOldDiskText)},
        {"newer without data format", CoreError::other("pacchetto in un formato più recente (v2)"),
         fault("pacchetto in un formato più recente (v2)"), session_expired()},
        {"disk not found", CoreError(CoreError::Kind::DiskNotFound), fault("disco non trovato"),
         session_expired()},
        {"empty fault", CoreError::other(""), fault(""), session_expired()},
    };
    for (const bool expired_flag : {false, true}) {
        storage::set_session_expired(expired_flag);
        for (const Case& c : cases) {
            EXPECT_EQ(parse_error_string(command_error_text(c.error)),
                      expired_flag ? c.expired : c.signed_in)
                << c.label << ", session expired: " << expired_flag;
        }
    }
}

TEST_F(CommandErrorTextTest, TheNewerFormatTextAndAnEmptyFaultHaveTheirExactBytes) {
    // The size is in UTF-8 bytes: 153 characters, four of them accented letters of two bytes, make
    // 157. A plain text has no prefix to add.
    EXPECT_EQ(command_error_text(CoreError::from_header(crypto::HeaderError::newer(7))).size(),
              157u);
    const std::string empty_fault = command_error_text(CoreError::other(""));
    // An empty message keeps its prefix, so the page still sees a fault: 0x01, three letters and
    // 0x01 are 5 bytes.
    EXPECT_EQ(empty_fault, "\x01SYS\x01");
    EXPECT_EQ(empty_fault.size(), 5u);
}

TEST(DataFormatErrorTextTest, OnlyADataFormatFailureBecomesTheNewerInstallationText) {
    struct Case {
        std::string_view text;
        ParsedError expected;
    };
    // Unlike for a disk, newer and damaged data get the same text here: what counts is "formato
    // dei dati". The other strings come back untouched, including the empty one and a ready system
    // fault with its prefix.
    const Case cases[] = {
        {"formato dei dati: formato 4: creato da una versione più recente di Velmora",
         plain(kNewerInstallationText)},
        {"formato dei dati: blob troncato", plain(kNewerInstallationText)},
        {"autenticazione: password errata o record corrotto",
         plain("autenticazione: password errata o record corrotto")},
        {"pacchetto in un formato più recente (v2)",
         plain("pacchetto in un formato più recente (v2)")},
        {"\x01SYS\x01rete giù", fault("rete giù")},
        {"", plain("")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_error_string(data_format_error_text(c.text)), c.expected) << c.text;
    }
}

TEST(ErrorContractTest, UserErrorsSplitIntoKeyParametersAndFallback) {
    const app::ErrorParameter two[] = {{"elenco", "\u2022 a.txt"}, {"altri", "0"}};
    // 0x01 separates the parts, so it cannot stay inside a value: i18n_error puts a blank in its
    // place, and the value comes back as "x y" with the separator count unchanged.
    const app::ErrorParameter separator_in_value[] = {{"valore", "x\x01y"}};
    // The first = ends the name, so "@azione=a=b" reads as the name @azione and the value a=b.
    const app::ErrorParameter equals_in_value[] = {{"@azione", "a=b"}};
    struct Case {
        std::string_view label;
        std::string answer;
        // One after the key and one after each parameter, so two parameters make 3; the fallback
        // ends the string without one.
        std::size_t separators_after_prefix;
        ParsedError expected;
    };
    const Case cases[] = {
        {"no parameters", app::i18n_error("err.pw.vuota", {}, "Password vuota."), 1,
         user("err.pw.vuota", {}, "Password vuota.")},
        {"two parameters", app::i18n_error("err.disco.in_uso.molti", two, "Il disco è in uso."), 3,
         user("err.disco.in_uso.molti", {{"elenco", "\u2022 a.txt"}, {"altri", "0"}},
              "Il disco è in uso.")},
        {"0x01 in a value",
         app::i18n_error("err.lingua_non_valida", separator_in_value, "Lingua non valida."), 2,
         user("err.lingua_non_valida", {{"valore", "x y"}}, "Lingua non valida.")},
        {"= in a value", app::i18n_error("err.k", equals_in_value, "Testo."), 2,
         user("err.k", {{"@azione", "a=b"}}, "Testo.")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::ranges::count(std::string_view(c.answer).substr(kUserPrefixBytes), '\x01'),
                  static_cast<std::ptrdiff_t>(c.separators_after_prefix))
            << c.label;
        EXPECT_EQ(parse_error_string(c.answer), c.expected) << c.label;
    }
}

TEST(ErrorContractTest, ReadsEveryStringAsThePageDoes) {
    // The prefix stands apart: "\x01e..." would read as one hex escape.
    const std::string user_prefix = "\x01I18N\x01";
    struct Case {
        std::string answer;
        ParsedError expected;
    };
    // A parameter with no = or with nothing before it is dropped, while "n=" is kept with an empty
    // value. A key alone doubles as the text. What follows the system prefix is not split further,
    // even if it looks like a user error, and a prefix without its closing 0x01 does not count, so
    // the whole string is plain.
    const Case cases[] = {
        {user_prefix + "err.k\x01senza_uguale\x01=vuoto\x01n=1\x01Testo.",
         user("err.k", {{"n", "1"}}, "Testo.")},
        {user_prefix + "err.k\x01n=\x01Testo.", user("err.k", {{"n", ""}}, "Testo.")},
        {user_prefix + "err.k", user("err.k", {}, "err.k")},
        {"\x01SYS\x01" + user_prefix + "err.k\x01Testo.", fault(user_prefix + "err.k\x01Testo.")},
        {"\x01SYS", plain("\x01SYS")},
        {"\x01I18N-err.k", plain("\x01I18N-err.k")},
        {"SYS\x01testo", plain("SYS\x01testo")},
        {"Disco rinominato.", plain("Disco rinominato.")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_error_string(c.answer), c.expected);
    }
}

}  // namespace
}  // namespace velmora::commands::error_texts_test
