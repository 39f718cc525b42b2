/*
 * Fixes the exact texts that storage errors and durations produce, including the Italian wording,
 * so a changed message fails here. Errors that carry a detail append it after their fixed text,
 * and the rate-limit message shows its wait in the same short form that format_duration gives.
 * Equality between errors is checked as well, because two different errors can share one text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <velmora/storage/storage_error.hpp>

namespace velmora::storage::storage_error_test {
namespace {

using namespace std::chrono_literals;

TEST(StorageErrorTest, EveryVariantShowsItsText) {
    const struct {
        StorageError error;
        std::string_view text;
    } cases[] = {
        {StorageError::backend("t"), "backend: t"},
        {StorageError::not_found(), "oggetto non trovato"},
        {StorageError::already_exists(), "esiste già"},
        {StorageError::erasure_coding("matrice singolare"), "erasure coding: matrice singolare"},
        {StorageError::too_few_fragments(), "frammenti insufficienti per ricostruire"},
        {StorageError::fragments_unavailable(2, 4, "x", false),
         "frammenti insufficienti per ricostruire (2/4 recuperati): x"},
        {StorageError::fragments_unavailable(2, 4, "x", true),
         "frammenti insufficienti per ricostruire (2/4 recuperati): x"},
        {StorageError::from_crypto(crypto::CryptoError::AeadAuth),
         "crypto: autenticazione AEAD fallita"},
        {StorageError::from_crypto(crypto::CryptoError::CommitmentMismatch),
         "crypto: verifica del key-commitment fallita"},
        {StorageError::compression("dati corrotti"), "compressione: dati corrotti"},
        {StorageError::invalid_input(), "input non valido"},
        {StorageError::unsupported("time-travel"), "operazione non supportata: time-travel"},
        {StorageError::offline(), "offline: server non raggiungibile"},
        {StorageError::rate_limited(2s), "rate-limit: riprova tra 2s"},
        {StorageError::auth_revoked(), "autorizzazione revocata: riconnetti l'account"},
        {StorageError::session_expired(), "sessione scaduta: rifai l'accesso"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
    }
}

TEST(StorageErrorTest, RevokedFlagTellsFragmentFailuresApart) {
    // Both values print the same message, as the table above shows, so the flag can be told only
    // by comparing the errors or reading `revoked`.
    EXPECT_NE(StorageError::fragments_unavailable(2, 4, "x", true),
              StorageError::fragments_unavailable(2, 4, "x", false));
    EXPECT_TRUE(StorageError::fragments_unavailable(1, 3, "", true).revoked);
}

TEST(FormatDurationTest, UsesTheLargestUnitWithANonZeroWholePart) {
    // The remainder becomes a decimal fraction without trailing zeros: 1500 ns is 1.5µs. 999'999
    // ns stays in microseconds because its whole millisecond part is zero, while 1'000'001 ns has
    // one and gives 1.000001ms. Seconds are the largest unit tried here, so an hour and 250 ms is
    // 3600.25s.
    const struct {
        std::chrono::nanoseconds duration;
        std::string_view text;
    } cases[] = {
        {0ns, "0ns"},
        {999ns, "999ns"},
        {1us, "1µs"},
        {1500ns, "1.5µs"},
        {999'999ns, "999.999µs"},
        {150ms, "150ms"},
        {1'000'001ns, "1.000001ms"},
        {1500ms, "1.5s"},
        {1s, "1s"},
        {30s, "30s"},
        {1'000'000'001ns, "1.000000001s"},
        {3600s + 250ms, "3600.25s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_duration(c.duration), c.text) << c.duration.count() << "ns";
    }
}

}  // namespace
}  // namespace velmora::storage::storage_error_test
