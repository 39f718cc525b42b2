/*
 * Pins the strings that storage failures become once a command shows them. Each case builds a
 * StorageError, mostly wrapped in a CoreError, turns it into text, and lets parse_error_string
 * split that text into form, key, parameters and wording for comparison. A classified refusal gets
 * a keyed text of its own, and a failed trial also carries the storage's wording as a parameter.
 * For a failure with no such key, storage_refusal_error answers nullopt and the error's own
 * message stands.
 */
#include <gtest/gtest.h>

#include <velmora/app/storage_failure_text.hpp>
#include <velmora/commands/testing/error_contract.hpp>
#include <velmora/commands/texts/error_texts.hpp>
#include <velmora/commands/texts/storage_refusal_error.hpp>

namespace velmora::commands::storage_refusal_error_test {
namespace {

using state::CoreError;
using storage::StorageError;
using storage::StorageRefusal;
using testing::ErrorForm;
using testing::parse_error_string;
using testing::ParsedParameter;

// The back end's phrase is the same whatever the refusal, so a key that differs between two cases
// can come only from the StorageRefusal value.
CoreError refused(StorageRefusal refusal) {
    return CoreError::from_storage(StorageError::refused(refusal, "frase del back end"));
}

TEST(StorageRefusalErrorTest, EachRefusalHasItsKeyAndNoLowerLayersPrefix) {
    const std::pair<CoreError, std::string_view> cases[] = {
        {refused(StorageRefusal::Credentials), "err.storage.credenziali"},
        {refused(StorageRefusal::BucketMissing), "err.storage.bucket_assente"},
        {refused(StorageRefusal::FolderMissing), "err.storage.cartella_assente"},
        {refused(StorageRefusal::Permission), "err.storage.permesso"},
        {refused(StorageRefusal::ObjectLockMissing), "err.storage.object_lock"},
        {refused(StorageRefusal::Retained), "err.storage.conservato"},
        {refused(StorageRefusal::PlainHttp), "err.storage.http"},
        {CoreError::from_storage(StorageError::unreachable()), "err.storage.non_raggiungibile"},
    };
    for (const auto& [error, key] : cases) {
        const std::optional<std::string> shown = storage_refusal_error(error);
        // Stops the test here on a missing text, because the next step dereferences the optional.
        ASSERT_TRUE(shown) << key;
        const testing::ParsedError parsed = parse_error_string(*shown);
        EXPECT_EQ(parsed.form, ErrorForm::User) << key;
        EXPECT_EQ(parsed.key, key);
        // No parameters means that the phrase passed in by refused() is not handed on as one.
        EXPECT_TRUE(parsed.parameters.empty()) << key;
        EXPECT_FALSE(parsed.text.starts_with("storage:") || parsed.text.contains("backend:"))
            << key;
        // The general command_error_text must give the very same string, so a refusal reads alike
        // whichever of the two functions a caller uses.
        EXPECT_EQ(command_error_text(error), *shown) << key;
    }
}

TEST(StorageRefusalErrorTest, AFailedTrialCarriesTheStoragesOwnTextWithoutItsPrefix) {
    const struct {
        StorageError error;
        std::string own_text;
    } cases[] = {
        {StorageError::backend("PUT disks/d1/prova: 500 Internal Server Error"),
         "PUT disks/d1/prova: 500 Internal Server Error"},
        {StorageError::auth_revoked(), "autorizzazione revocata: riconnetti l'account"},
    };
    // Taken by value because the table is const and the refusal is set on the copy. TrialFailed
    // alone selects the key here: a plain backend() error without a refusal gets no text from
    // storage_refusal_error, as the next test shows.
    for (auto c : cases) {
        c.error.refusal = StorageRefusal::TrialFailed;
        const testing::ParsedError parsed = parse_error_string(
            storage_refusal_error(CoreError::from_storage(c.error)).value_or(""));
        EXPECT_EQ(parsed.key, "err.storage.prova");
        // The storage's wording is expected twice, as the "errore" parameter and at the end of the
        // sentence, both times without a layer's prefix.
        EXPECT_EQ(parsed.parameters, (std::vector<ParsedParameter>{{"errore", c.own_text}}));
        EXPECT_EQ(parsed.text, "Lo storage non ha superato la prova di scrittura: " + c.own_text);
    }
}

TEST(StorageRefusalErrorTest, OtherFailuresAreLeftToTheirOwnTexts) {
    const CoreError service_offline = CoreError::from_storage(StorageError::offline());
    const CoreError unclassified = CoreError::from_storage(StorageError::backend("guasto"));
    for (const CoreError& error :
         {service_offline, unclassified, CoreError(CoreError::Kind::BackendFactoryMissing)}) {
        // offline() differs from unreachable(), which has a key in the first test. The third case
        // is not a storage error at all, and it too must yield nullopt instead of a borrowed key.
        EXPECT_EQ(storage_refusal_error(error), std::nullopt) << error.message();
        EXPECT_EQ(storage_failure_text(error), error.message());
    }
    EXPECT_EQ(command_error_text(service_offline),
              "Server Velmora non raggiungibile: controlla la connessione e riprova.")
        << "the account service's own store stays the Velmora server";
}

// A failed upload is shown on the card and in the close's question: in the user's words, with
// the server's request and status left to the diagnostic log.
TEST(StorageRefusalErrorTest, AFailedUploadIsToldInTheUsersWords) {
    // These go through app::storage_failure_text, which takes the bare StorageError. The first
    // case holds a request line and a 500 status, and comparing the whole text proves that neither
    // is shown.
    const struct {
        StorageError error;
        std::string_view key;
        std::string_view text;
    } cases[] = {
        {StorageError::backend("PUT disks/d1/ab: 500 Internal Server Error"),
         "err.storage.scrittura",
         "Lo storage ha rifiutato la scrittura: i dettagli sono nel log diagnostico."},
        {StorageError::refused(StorageRefusal::Password, "utente o password WebDAV rifiutati"),
         "err.storage.credenziali_webdav",
         "Il server WebDAV ha rifiutato le credenziali: controlla username e app-password."},
        {StorageError::unreachable(), "err.storage.non_raggiungibile",
         "Lo storage non risponde: controlla l'indirizzo e la connessione."},
    };
    for (const auto& c : cases) {
        const testing::ParsedError parsed =
            parse_error_string(app::storage_failure_text(c.error));
        EXPECT_EQ(parsed.form, ErrorForm::User) << c.key;
        EXPECT_EQ(parsed.key, c.key);
        EXPECT_EQ(parsed.text, c.text);
    }
    EXPECT_EQ(app::storage_failure_text(StorageError::rate_limited(std::chrono::seconds(30))),
              "rate-limit: riprova tra 30s")
        << "a layer's own Italian text stays";
}

}  // namespace
}  // namespace velmora::commands::storage_refusal_error_test
