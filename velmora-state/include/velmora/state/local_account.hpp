#pragma once
// The local account: creating it, unlocking the user key with the password, changing the
// password, making a recovery key and resetting the password with it. The user key never
// changes for the life of the account; password changes and resets wrap it again and carry the
// recovery wraps over unchanged, so a recovery key stays valid until a new one is made.
//
// A new recovery key is made in two steps, so that no copy of the record ever drops the key the
// user holds before the new one has been shown: stage_recovery_key saves the new wrap pending
// beside the one in force and any left pending (each key opens the record), and the caller,
// once every copy holds that record and the key has been shown, saves settled_recovery of it
// wherever it stands.
//
// Each Argon2id derivation (256 MiB with the default costs) runs on the caller's thread inside
// the caller's task. Operations that write a record derive with `kdf`, the default costs unless
// a test passes cheaper ones; unlocking always uses the record's own costs. Text arguments are
// borrowed until the task completes. Keys are released (wiped) as soon as they are no longer
// needed.
//
// Failures, besides those of account_storage.hpp: Crypto when Argon2id refuses the costs,
// AuthFailed when a wrap does not open (a wrong password and a damaged record are not told
// apart; for recovery also a text that is not a key, or a record without a recovery wrap),
// AccountExists when creating over an existing record.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <velmora/crypto/key_types.hpp>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/crypto/password_kdf.hpp>
#include <velmora/crypto/sealed_blob.hpp>
#include <velmora/state/account_record.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/storage/blob_store.hpp>
#include <velmora/types/task.hpp>

namespace velmora::state {

// A password's key under a fresh salt and `kdf`: one derivation, which every record of that
// password may share.
struct PasswordKey {
    crypto::Salt salt{};
    crypto::KdfParams kdf;
    crypto::LockedKey key;
};
[[nodiscard]] std::expected<PasswordKey, CoreError> new_password_key(
    std::string_view password, const crypto::KdfParams& kdf = {});

// The recovery wraps a record carries: the one in force and the pending ones. A lone wrap (or
// none) is the one in force with nothing pending.
struct RecoveryWraps {
    RecoveryWraps() = default;
    RecoveryWraps(std::nullopt_t) {}                          // NOLINT(google-explicit-constructor)
    RecoveryWraps(std::optional<crypto::SealedBlob> current)  // NOLINT(google-explicit-constructor)
        : current(std::move(current)) {}
    RecoveryWraps(std::optional<crypto::SealedBlob> current,
                  std::vector<crypto::SealedBlob> pending)
        : current(std::move(current)), pending(std::move(pending)) {}

    std::optional<crypto::SealedBlob> current;
    std::vector<crypto::SealedBlob> pending;
};
[[nodiscard]] RecoveryWraps recovery_wraps(const AccountRecord& record);

// A record for the user key under the password's key: its salt and `kdf`, a new wrap, and the
// given recovery wraps as they are.
[[nodiscard]] AccountRecord account_record_under(const PasswordKey& password_key,
                                                 crypto::KeyView user_key, RecoveryWraps recovery);

// account_record_under a new_password_key.
[[nodiscard]] std::expected<AccountRecord, CoreError> create_account_secrets(
    crypto::KeyView user_key, std::string_view password, RecoveryWraps recovery,
    const crypto::KdfParams& kdf = {});

// Creates and saves the account of a fresh random user key, which is returned.
[[nodiscard]] Task<std::expected<crypto::LockedKey, CoreError>> create_account(
    std::shared_ptr<storage::BlobStore> store, std::string_view password,
    crypto::KdfParams kdf = {});

// The user key of the stored record.
[[nodiscard]] Task<std::expected<crypto::LockedKey, CoreError>> unlock_account(
    std::shared_ptr<storage::BlobStore> store, std::string_view password);

[[nodiscard]] Task<std::expected<void, CoreError>> change_account_password(
    std::shared_ptr<storage::BlobStore> store, std::string_view current_password,
    std::string_view new_password, crypto::KdfParams kdf = {});

struct StagedRecoveryKey {
    std::string text;      // the new key's text, kept nowhere else
    AccountRecord record;  // as saved: the new key's wrap the last pending one
};

// Draws a new recovery key and saves the record with the user key wrapped under it as the last
// pending wrap; the wrap in force and those pending stay.
[[nodiscard]] Task<std::expected<StagedRecoveryKey, CoreError>> stage_recovery_key(
    std::shared_ptr<storage::BlobStore> store, std::string_view password);

// The staged record with its new key's wrap in force alone.
[[nodiscard]] AccountRecord settled_recovery(AccountRecord staged);
// The staged record as it was before: its new key's wrap dropped.
[[nodiscard]] AccountRecord withdrawn_recovery(AccountRecord staged);

// Opens a recovery wrap, the one in force or a pending one, with the key written in
// `recovery_text` and wraps the user key again under the new password. The account stays
// locked.
[[nodiscard]] Task<std::expected<void, CoreError>> recover_account(
    std::shared_ptr<storage::BlobStore> store, std::string_view recovery_text,
    std::string_view new_password, crypto::KdfParams kdf = {});

}  // namespace velmora::state
