/*
 * Builds errors as a kind plus an optional payload, and turns them into text in message(). Kinds
 * that need a payload are made by the named factories, which pair each kind with the payload type
 * that message() later reads back; the rest use the one-argument constructor. The kind and the
 * held type must agree, because std::get throws std::bad_variant_access when they differ.
 */
#include <fmt/format.h>

#include <cassert>
#include <utility>
#include <velmora/state/core_error.hpp>

namespace velmora::state {

namespace {

// Lists exactly the kinds whose case in message() reads payload_, so a kind that gains a payload
// must be added here too. Only the assert below calls it, hence maybe_unused for builds where
// NDEBUG removes the assert.
[[maybe_unused]] bool carries_payload(CoreError::Kind kind) {
    using enum CoreError::Kind;
    return kind == Fat || kind == Storage || kind == Serialization || kind == Format ||
           kind == Crypto || kind == JournalAltered || kind == Other;
}

}  // namespace

// Sets no payload, so builds with asserts stop here when a kind such as Storage arrives without
// its error.
CoreError::CoreError(Kind kind) : kind_(kind) {
    assert(!carries_payload(kind));
}

CoreError CoreError::from_fat(FatError error) {
    return {Kind::Fat, error};
}

CoreError CoreError::from_storage(storage::StorageError error) {
    return {Kind::Storage, std::move(error)};
}

// Header errors are filed under Kind::Format, and message() must read them back as
// crypto::HeaderError.
CoreError CoreError::from_header(velmora::crypto::HeaderError error) {
    return {Kind::Format, error};
}

CoreError CoreError::from_crypto(velmora::crypto::CryptoError error) {
    return {Kind::Crypto, error};
}

// Keeps only the text of the encoding error, so it is reported as Kind::Serialization and its
// original type cannot be recovered.
CoreError CoreError::from_encoding(const EncodingError& error) {
    return serialization(error.message());
}

CoreError CoreError::serialization(std::string text) {
    return {Kind::Serialization, std::move(text)};
}

CoreError CoreError::journal_altered(std::string what) {
    return {Kind::JournalAltered, std::move(what)};
}

CoreError CoreError::other(std::string text) {
    return {Kind::Other, std::move(text)};
}

std::string CoreError::message() const {
    namespace crypto = velmora::crypto;
    switch (kind_) {
        case Kind::Fat:
            return fmt::format("fat: {}", error_text(std::get<FatError>(payload_)));
        case Kind::Storage:
            return "storage: " + std::get<storage::StorageError>(payload_).message();
        case Kind::ChunkMissing:
            return "chunk assente dalla placement map";
        case Kind::CopyInProgress:
            return "una copia è ancora in corso su questo disco";
        case Kind::StagedCopyMissing:
            return "chunk non pubblicabile: copia locale assente";
        case Kind::StagedCopyDamaged:
            return "chunk non pubblicabile: copia locale danneggiata";
        case Kind::Serialization:
            return "(de)serializzazione dello stato: " + std::get<std::string>(payload_);
        case Kind::Format:
            return "formato dei dati: " + std::get<crypto::HeaderError>(payload_).message();
        case Kind::Crypto:
            return fmt::format("crypto: {}",
                               crypto::error_text(std::get<crypto::CryptoError>(payload_)));
        case Kind::AuthFailed:
            return "autenticazione: password errata o record corrotto";
        case Kind::NoAccount:
            return "nessun account configurato";
        case Kind::AccountExists:
            return "account già esistente";
        case Kind::DiskNotFound:
            return "disco non trovato";
        case Kind::DiskExists:
            return "disco già esistente";
        case Kind::DescriptionTooLong:
            return fmt::format("descrizione troppo lunga (max {} caratteri)", kMaxDescriptionChars);
        case Kind::BackendFactoryMissing:
            return "factory dei backend non configurata (disco BYO)";
        case Kind::TooFewBackends:
            return "backend insufficienti per la ridondanza richiesta";
        case Kind::TrashEntryNotFound:
            return "voce del cestino non trovata";
        case Kind::SnapshotNotFound:
            return "snapshot non trovato";
        case Kind::VersionNotFound:
            return "versione del file non trovata";
        case Kind::JournalAltered:
            return fmt::format("giornale del disco alterato: {}; il disco non viene aperto",
                               std::get<std::string>(payload_));
        case Kind::Other:
            return std::get<std::string>(payload_);
    }
    // Each case returns, so a new kind needs its own case: a kind_ value that matches none makes
    // the behaviour undefined here.
    std::unreachable();
}

}  // namespace velmora::state
