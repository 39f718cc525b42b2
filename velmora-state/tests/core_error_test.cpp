/*
 * Fixes the texts a CoreError shows and checks that an error taken over from a lower layer can
 * still be read back. Two tests run through tables of errors with their expected messages, the
 * first across the kinds and the second deeper into the wrapped errors. The last test looks at
 * kind and payload instead of text. Messages are compared whole, so a changed word, accent or
 * punctuation mark fails here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <velmora/state/core_error.hpp>

namespace velmora::state::core_error_test {
namespace {

using Kind = CoreError::Kind;
using velmora::crypto::CryptoError;
using velmora::crypto::HeaderError;

// Rows have no name of their own; a failure is told apart by the two texts it prints.
struct TextCase {
    CoreError error;
    std::string text;
};

TEST(CoreErrorTest, EveryVariantShowsItsText) {
    // Kinds without data are built from the Kind alone, the others through a factory. The text
    // given to serialization follows a fixed prefix, that given to journal_altered stands between
    // a prefix and a closing phrase, and other shows its text bare, so an empty one gives an empty
    // message.
    const std::vector<TextCase> cases = {
        {CoreError::from_fat(FatError::NotFound), "fat: non trovato"},
        {CoreError::from_storage(storage::StorageError::not_found()),
         "storage: oggetto non trovato"},
        {CoreError(Kind::ChunkMissing), "chunk assente dalla placement map"},
        {CoreError(Kind::CopyInProgress), "una copia è ancora in corso su questo disco"},
        {CoreError(Kind::StagedCopyMissing), "chunk non pubblicabile: copia locale assente"},
        {CoreError(Kind::StagedCopyDamaged), "chunk non pubblicabile: copia locale danneggiata"},
        {CoreError::serialization("publish richiede una connessione"),
         "(de)serializzazione dello stato: publish richiede una connessione"},
        {CoreError::from_header(HeaderError::truncated()), "formato dei dati: blob troncato"},
        {CoreError::from_crypto(CryptoError::AeadAuth), "crypto: autenticazione AEAD fallita"},
        {CoreError(Kind::AuthFailed), "autenticazione: password errata o record corrotto"},
        {CoreError(Kind::NoAccount), "nessun account configurato"},
        {CoreError(Kind::AccountExists), "account già esistente"},
        {CoreError(Kind::DiskNotFound), "disco non trovato"},
        {CoreError(Kind::DiskExists), "disco già esistente"},
        {CoreError(Kind::DescriptionTooLong), "descrizione troppo lunga (max 200 caratteri)"},
        {CoreError(Kind::BackendFactoryMissing), "factory dei backend non configurata (disco BYO)"},
        {CoreError(Kind::TooFewBackends), "backend insufficienti per la ridondanza richiesta"},
        {CoreError(Kind::TrashEntryNotFound), "voce del cestino non trovata"},
        {CoreError(Kind::SnapshotNotFound), "snapshot non trovato"},
        {CoreError(Kind::VersionNotFound), "versione del file non trovata"},
        {CoreError::journal_altered("manca la voce 2"),
         "giornale del disco alterato: manca la voce 2; il disco non viene aperto"},
        {CoreError::other("testo libero"), "testo libero"},
        {CoreError::other(""), ""},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
    }
}

TEST(CoreErrorTest, WrappedErrorsShowTheirOwnTextAfterThePrefix) {
    // Prefixes add up when errors are nested: fragments_unavailable with 2 and 4 shows 2/4 and
    // then the text it was given, all behind the storage prefix. Lower texts pass through in their
    // own language, as the encoding ones do in English. In the last row the seven variants are 0
    // to 6, so index 7 is the first one refused.
    const std::vector<TextCase> cases = {
        {CoreError::from_fat(FatError::NotAFolder), "fat: non è una directory"},
        {CoreError::from_fat(FatError::NotAFile), "fat: non è un file"},
        {CoreError::from_fat(FatError::AlreadyExists), "fat: esiste già"},
        {CoreError::from_fat(FatError::InvalidPath), "fat: percorso non valido"},
        {CoreError::from_fat(FatError::CorruptStructure), "fat: struttura corrotta"},
        {CoreError::from_storage(storage::StorageError::offline()),
         "storage: offline: server non raggiungibile"},
        {CoreError::from_storage(storage::StorageError::fragments_unavailable(
             2, 4, "local: oggetto non trovato", false)),
         "storage: frammenti insufficienti per ricostruire (2/4 recuperati): local: oggetto non "
         "trovato"},
        {CoreError::from_crypto(CryptoError::CommitmentMismatch),
         "crypto: verifica del key-commitment fallita"},
        {CoreError::from_crypto(CryptoError::BadSignature), "crypto: firma non valida"},
        {CoreError::from_crypto(CryptoError::Kdf), "crypto: derivazione chiave (KDF) fallita"},
        {CoreError::from_crypto(CryptoError::BadLength),
         "crypto: lunghezza chiave/nonce/dato non valida"},
        {CoreError::from_crypto(CryptoError::UnsupportedAlgorithm),
         "crypto: algoritmo non supportato"},
        {CoreError::from_header(HeaderError::unrecognised()),
         "formato dei dati: formato non riconosciuto (creato da una versione precedente non più "
         "supportata)"},
        {CoreError::from_header(HeaderError::newer(4)),
         "formato dei dati: formato 4: creato da una versione più recente di Velmora"},
        {CoreError::from_header(HeaderError::unsupported(0)),
         "formato dei dati: formato 0: non più supportato da questa versione"},
        {CoreError::from_encoding(EncodingError::unexpected_end()),
         "(de)serializzazione dello stato: io error: unexpected end of file"},
        {CoreError::from_encoding(EncodingError::invalid_variant(7, 7)),
         "(de)serializzazione dello stato: invalid value: integer `7`, expected variant index 0 "
         "<= i < 7"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
    }
}

TEST(CoreErrorTest, WrappingKeepsTheLowerErrorUnchanged) {
    const storage::StorageError offline = storage::StorageError::offline();
    const CoreError error = CoreError::from_storage(offline);
    EXPECT_EQ(error.kind(), Kind::Storage);
    // Stops the test here on null, because the next check dereferences the pointer.
    ASSERT_NE(error.payload_if<storage::StorageError>(), nullptr);
    EXPECT_EQ(*error.payload_if<storage::StorageError>(), offline);
    // Asking for a type other than the one held gives null, so callers can probe for a payload
    // without knowing the kind.
    EXPECT_EQ(error.payload_if<FatError>(), nullptr);

    // The pointer leads into a temporary error that lives until the end of this statement. Keeping
    // the pointer for later use would leave it dangling.
    EXPECT_EQ(*CoreError::from_header(HeaderError::newer(9)).payload_if<HeaderError>(),
              HeaderError::newer(9));
    // Encoding errors have no kind of their own: they report Serialization and show the same
    // prefix as errors made by CoreError::serialization.
    EXPECT_EQ(CoreError::from_encoding(EncodingError::unexpected_end()).kind(),
              Kind::Serialization);
}

}  // namespace
}  // namespace velmora::state::core_error_test
