#pragma once
// StorageError: how every storage back end and record store reports a failure, with its
// Italian display text. "Not found", "offline" and the authentication outcomes are distinct
// kinds because callers act on them (a record not written yet, pending work, reconnecting).

#include <chrono>
#include <cstdint>
#include <string>
#include <velmora/crypto/crypto_error.hpp>
#include <velmora/storage/storage_refusal.hpp>

namespace velmora::storage {

enum class StorageErrorKind : std::uint8_t {
    Backend = 0,
    NotFound = 1,
    AlreadyExists = 2,
    ErasureCoding = 3,
    TooFewFragments = 4,
    FragmentsUnavailable = 5,
    Crypto = 6,
    Compression = 7,
    InvalidInput = 8,
    Unsupported = 9,
    Offline = 10,
    RateLimited = 11,
    AuthRevoked = 12,
    SessionExpired = 13,
};

struct StorageError {
    StorageErrorKind kind = StorageErrorKind::Backend;
    // The carried text of Backend, ErasureCoding, Compression and Unsupported; the collected
    // per-fragment failures of FragmentsUnavailable.
    std::string detail;
    // FragmentsUnavailable: fragments that arrived, the chunk's data count, and whether a
    // fragment read was refused with AuthRevoked (not part of the text).
    std::uint64_t got = 0;
    std::uint64_t needed = 0;
    bool revoked = false;
    crypto::CryptoError crypto = crypto::CryptoError::AeadAuth;  // Crypto
    std::chrono::nanoseconds retry_after{};                      // RateLimited
    // What the storage said went wrong, when its back end could tell; not part of the text.
    StorageRefusal refusal = StorageRefusal::None;

    static StorageError backend(std::string text);
    // Backend carrying the refusal and the back end's sentence for it.
    static StorageError refused(StorageRefusal refusal, std::string text);
    static StorageError not_found();
    static StorageError already_exists();
    static StorageError erasure_coding(std::string text);
    static StorageError too_few_fragments();
    static StorageError fragments_unavailable(std::uint64_t got, std::uint64_t needed,
                                              std::string detail, bool revoked);
    static StorageError from_crypto(crypto::CryptoError error);
    static StorageError compression(std::string text);
    static StorageError invalid_input();
    static StorageError unsupported(std::string text);
    static StorageError offline();
    // Offline, said of a storage of the user's own (StorageRefusal::Unreachable).
    static StorageError unreachable();
    static StorageError rate_limited(std::chrono::nanoseconds retry_after);
    static StorageError auth_revoked();
    static StorageError session_expired();

    // The display text, e.g. "backend: permesso negato" or "rate-limit: riprova tra 1.5s".
    [[nodiscard]] std::string message() const;

    bool operator==(const StorageError&) const = default;
};

// A duration as the rate-limit text shows it: "150ms", "1.5s", "30s", "0ns".
[[nodiscard]] std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace velmora::storage
