#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <velmora/storage/storage_error.hpp>

namespace velmora::storage {

namespace {

StorageError with_kind(StorageErrorKind kind, std::string detail = {}) {
    StorageError error;
    error.kind = kind;
    error.detail = std::move(detail);
    return error;
}

// Integer part, then the fraction of `fraction_digits` digits with trailing zeros dropped.
std::string decimal(std::uint64_t whole, std::uint64_t fraction, int fraction_digits,
                    std::string_view unit) {
    std::string text = std::to_string(whole);
    if (fraction != 0) {
        std::string digits = fmt::format("{:0{}}", fraction, fraction_digits);
        digits.erase(digits.find_last_not_of('0') + 1);
        text += '.' + digits;
    }
    text += unit;
    return text;
}

}  // namespace

StorageError StorageError::backend(std::string text) {
    return with_kind(StorageErrorKind::Backend, std::move(text));
}
StorageError StorageError::refused(StorageRefusal refusal, std::string text) {
    StorageError error = with_kind(StorageErrorKind::Backend, std::move(text));
    error.refusal = refusal;
    return error;
}
StorageError StorageError::not_found() {
    return with_kind(StorageErrorKind::NotFound);
}
StorageError StorageError::already_exists() {
    return with_kind(StorageErrorKind::AlreadyExists);
}
StorageError StorageError::erasure_coding(std::string text) {
    return with_kind(StorageErrorKind::ErasureCoding, std::move(text));
}
StorageError StorageError::too_few_fragments() {
    return with_kind(StorageErrorKind::TooFewFragments);
}
StorageError StorageError::fragments_unavailable(std::uint64_t got, std::uint64_t needed,
                                                 std::string detail, bool revoked) {
    StorageError error = with_kind(StorageErrorKind::FragmentsUnavailable, std::move(detail));
    error.got = got;
    error.needed = needed;
    error.revoked = revoked;
    return error;
}
StorageError StorageError::from_crypto(crypto::CryptoError crypto_error) {
    StorageError error = with_kind(StorageErrorKind::Crypto);
    error.crypto = crypto_error;
    return error;
}
StorageError StorageError::compression(std::string text) {
    return with_kind(StorageErrorKind::Compression, std::move(text));
}
StorageError StorageError::invalid_input() {
    return with_kind(StorageErrorKind::InvalidInput);
}
StorageError StorageError::unsupported(std::string text) {
    return with_kind(StorageErrorKind::Unsupported, std::move(text));
}
StorageError StorageError::offline() {
    return with_kind(StorageErrorKind::Offline);
}
StorageError StorageError::unreachable() {
    StorageError error = with_kind(StorageErrorKind::Offline);
    error.refusal = StorageRefusal::Unreachable;
    return error;
}
StorageError StorageError::rate_limited(std::chrono::nanoseconds retry_after) {
    StorageError error = with_kind(StorageErrorKind::RateLimited);
    error.retry_after = retry_after;
    return error;
}
StorageError StorageError::auth_revoked() {
    return with_kind(StorageErrorKind::AuthRevoked);
}
StorageError StorageError::session_expired() {
    return with_kind(StorageErrorKind::SessionExpired);
}

std::string StorageError::message() const {
    switch (kind) {
        case StorageErrorKind::Backend:
            return "backend: " + detail;
        case StorageErrorKind::NotFound:
            return "oggetto non trovato";
        case StorageErrorKind::AlreadyExists:
            return "esiste già";
        case StorageErrorKind::ErasureCoding:
            return "erasure coding: " + detail;
        case StorageErrorKind::TooFewFragments:
            return "frammenti insufficienti per ricostruire";
        case StorageErrorKind::FragmentsUnavailable:
            return fmt::format("frammenti insufficienti per ricostruire ({}/{} recuperati): {}",
                               got, needed, detail);
        case StorageErrorKind::Crypto:
            return "crypto: " + std::string(crypto::error_text(crypto));
        case StorageErrorKind::Compression:
            return "compressione: " + detail;
        case StorageErrorKind::InvalidInput:
            return "input non valido";
        case StorageErrorKind::Unsupported:
            return "operazione non supportata: " + detail;
        case StorageErrorKind::Offline:
            return "offline: server non raggiungibile";
        case StorageErrorKind::RateLimited:
            return "rate-limit: riprova tra " + format_duration(retry_after);
        case StorageErrorKind::AuthRevoked:
            return "autorizzazione revocata: riconnetti l'account";
        case StorageErrorKind::SessionExpired:
            return "sessione scaduta: rifai l'accesso";
    }
    return {};
}

std::string format_duration(std::chrono::nanoseconds duration) {
    const auto nanos = static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
    if (nanos >= 1'000'000'000)
        return decimal(nanos / 1'000'000'000, nanos % 1'000'000'000, 9, "s");
    if (nanos >= 1'000'000) return decimal(nanos / 1'000'000, nanos % 1'000'000, 6, "ms");
    if (nanos >= 1'000) return decimal(nanos / 1'000, nanos % 1'000, 3, "µs");
    return std::to_string(nanos) + "ns";
}

}  // namespace velmora::storage
