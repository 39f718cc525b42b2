#pragma once
// CoreError: why an operation of the disk state model or the disk engine failed, with its
// Italian display text. The wrapping kinds carry the lower layer's error unchanged (file
// table, storage, container header, crypto) and show its own text after their prefix;
// Serialization, JournalAltered and Other carry a text made by whoever raised them. A value type,
// safe to copy and to hand across threads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <velmora/crypto/crypto_error.hpp>
#include <velmora/crypto/header_error.hpp>
#include <velmora/state/fat_error.hpp>
#include <velmora/storage/storage_error.hpp>
#include <velmora/types/encoding_error.hpp>

namespace velmora::state {

// The longest disk description accepted, in characters.
inline constexpr std::size_t kMaxDescriptionChars = 200;

class CoreError {
  public:
    enum class Kind : std::uint8_t {
        Fat,
        Storage,
        ChunkMissing,
        CopyInProgress,
        StagedCopyMissing,
        StagedCopyDamaged,
        Serialization,
        Format,
        Crypto,
        AuthFailed,
        NoAccount,
        AccountExists,
        DiskNotFound,
        DiskExists,
        DescriptionTooLong,
        BackendFactoryMissing,
        TooFewBackends,
        TrashEntryNotFound,
        SnapshotNotFound,
        VersionNotFound,
        JournalAltered,
        Other,
    };

    // A kind without payload; asserts that `kind` carries none.
    explicit CoreError(Kind kind);

    [[nodiscard]] static CoreError from_fat(FatError error);
    [[nodiscard]] static CoreError from_storage(storage::StorageError error);
    [[nodiscard]] static CoreError from_header(velmora::crypto::HeaderError error);
    [[nodiscard]] static CoreError from_crypto(velmora::crypto::CryptoError error);
    // Serialization carrying the decoder's text.
    [[nodiscard]] static CoreError from_encoding(const EncodingError& error);
    [[nodiscard]] static CoreError serialization(std::string text);
    // The journal a store served is not the one written, `what` saying where it differs.
    [[nodiscard]] static CoreError journal_altered(std::string what);
    [[nodiscard]] static CoreError other(std::string text);

    [[nodiscard]] Kind kind() const { return kind_; }
    // The carried value: FatError, StorageError, HeaderError, CryptoError or the text
    // (std::string); null when this kind carries another type or none.
    template <class T>
    [[nodiscard]] const T* payload_if() const {
        return std::get_if<T>(&payload_);
    }

    // The display text, e.g. "storage: offline: server non raggiungibile".
    [[nodiscard]] std::string message() const;

    bool operator==(const CoreError&) const = default;

  private:
    using Payload =
        std::variant<std::monostate, FatError, storage::StorageError, velmora::crypto::HeaderError,
                     velmora::crypto::CryptoError, std::string>;

    CoreError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

}  // namespace velmora::state
