#pragma once
// AccountRecord: the local account as stored. It keeps the user key wrapped under the password
// key (Argon2id of the password with this record's salt and costs) and, once a recovery key has
// been made, wrapped a second time under the recovery key's key-encryption key. While a new
// recovery key is being made, its wrap stands pending beside the one in force, so that the old
// key and the new one both open the record until every copy holds the new one; a making cut
// short leaves its wrap pending, and the next one adds its own beside it, since which of them
// the user was shown is not known. Nothing of the user key is stored in the clear; the record
// itself is not sealed, its wraps are.
//
// Stored form: the container header, then the record's fields in order: modo (u32 0), salt
// (16), costs (3 x u32), wrapped_uk (a 104-byte blob), recovery (tag byte, then a 104-byte blob
// when present); each pending wrap follows, oldest first, as tag byte 1 and its blob, so a
// record without one keeps its size and a reader that stops after recovery reads it whole.
// Pure functions, callable from any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>
#include <velmora/crypto/key_types.hpp>
#include <velmora/crypto/password_kdf.hpp>
#include <velmora/crypto/sealed_blob.hpp>
#include <velmora/types/encoding_error.hpp>

namespace velmora::state {

// Stored as a u32 variant index; the password-protected account is the only kind.
enum class AccountMode : std::uint32_t { Password = 0 };
constexpr std::uint32_t variant_count(AccountMode) {
    return 1;
}

struct AccountRecord {
    AccountMode modo = AccountMode::Password;
    crypto::Salt salt{};
    crypto::KdfParams kdf;
    crypto::SealedBlob wrapped_uk;                     // wrap_user_key under the password key
    std::optional<crypto::SealedBlob> recovery;        // wrap_secret under the recovery key's KEK
    std::vector<crypto::SealedBlob> pending_recovery;  // newer ones, not yet settled

    bool operator==(const AccountRecord&) const = default;
};

// The container's length, without and with a recovery wrap.
inline constexpr std::size_t kAccountRecordSize = 143;
inline constexpr std::size_t kAccountRecordWithRecoverySize = 247;

[[nodiscard]] std::vector<std::uint8_t> encode_account_record(std::uint16_t version,
                                                              const AccountRecord& record);

// The record at the start of a container's body. What follows it is read as pending wraps when
// it is exactly a run of them; any other bytes after the record are not examined.
[[nodiscard]] std::expected<AccountRecord, EncodingError> visit_account_record(
    std::span<const std::uint8_t> body);

}  // namespace velmora::state
