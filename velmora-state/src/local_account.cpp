/*
 * Manages the user key of an account, which is stored only in wrapped form: once under a key
 * derived from the password and, optionally, under keys derived from recovery keys. Each operation
 * loads the account record, unwraps the user key with a password or recovery text, builds a record
 * with new wraps and saves it. The user key stays the same through password changes and recovery,
 * so the wraps that are carried over keep opening to it. A new recovery key is first staged beside
 * the existing ones, then settled or withdrawn.
 */
#include <utility>
#include <vector>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/key_wrap.hpp>
#include <velmora/crypto/labels.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/state/account_storage.hpp>
#include <velmora/state/local_account.hpp>
#include <velmora/state/recovery_key.hpp>
#include <velmora/state/secret_wipe.hpp>

namespace velmora::state {

namespace {

// The user key under the record's password wrap, derived with the record's own costs.
std::expected<crypto::LockedKey, CoreError> open_password_wrap(const AccountRecord& record,
                                                               std::string_view password) {
    auto password_key = crypto::password_kdf(password, record.salt, record.kdf);
    if (!password_key) {
        return std::unexpected(CoreError::from_crypto(password_key.error()));
    }
    auto user_key = crypto::unwrap_user_key(password_key->view(), record.wrapped_uk);
    if (!user_key) {
        // A wrong password and a damaged wrap both end here as AuthFailed, so callers cannot tell
        // them apart. A failure of the derivation itself keeps its own crypto error above.
        return std::unexpected(CoreError(CoreError::Kind::AuthFailed));
    }
    return std::move(*user_key);
}

// The key-encryption key of a recovery key, overwritten with zeros when it goes out of scope.
class RecoveryKek {
  public:
    explicit RecoveryKek(crypto::KeyView recovery_key)
        : bytes_(crypto::derive_key(crypto::labels::kRecoveryKek, recovery_key)) {}
    ~RecoveryKek() { wipe(bytes_); }
    // Declaring the copy operations deleted also suppresses the implicit moves, so the derived
    // bytes stay in this one object and the destructor wipes the only copy the class holds.
    RecoveryKek(const RecoveryKek&) = delete;
    RecoveryKek& operator=(const RecoveryKek&) = delete;

    [[nodiscard]] crypto::KeyView view() const { return bytes_; }

  private:
    crypto::Digest bytes_;
};

// A recovery text that does not parse and one that opens no wrap give the same AuthFailed.
std::expected<crypto::LockedKey, CoreError> open_recovery_wrap(const AccountRecord& record,
                                                               std::string_view recovery_text) {
    const auto recovery_key = parse_recovery_key(recovery_text);
    if (!recovery_key) {
        return std::unexpected(CoreError(CoreError::Kind::AuthFailed));
    }
    const RecoveryKek kek(recovery_key->view());
    // The settled wrap is tried first, then the pending ones in the order they were staged, so a
    // staged recovery key already works before it is settled. The pointers refer into the caller's
    // record and are used only within this call.
    std::vector<const crypto::SealedBlob*> wraps;
    if (record.recovery) wraps.push_back(&*record.recovery);
    for (const crypto::SealedBlob& pending : record.pending_recovery) wraps.push_back(&pending);
    for (const crypto::SealedBlob* wrap : wraps) {
        // A failed unwrap only means that this wrap belongs to another key, or is damaged, so the
        // loop goes on to the next one.
        auto user_key = crypto::unwrap_secret(kek.view(), *wrap);
        if (user_key) return std::move(*user_key);
    }
    return std::unexpected(CoreError(CoreError::Kind::AuthFailed));
}

// The record of the same user key under a new password, keeping its recovery wrap.
Task<std::expected<void, CoreError>> rewrap_and_save(std::shared_ptr<storage::BlobStore> store,
                                                     const AccountRecord& record,
                                                     const crypto::LockedKey& user_key,
                                                     std::string_view new_password,
                                                     const crypto::KdfParams& kdf) {
    // Both the settled and the pending recovery wraps are copied over; leaving them out would
    // disable the user's recovery keys on a password change. The references point into the calling
    // coroutine's frame, which stays alive because each caller awaits this task.
    auto rewrapped =
        create_account_secrets(user_key.view(), new_password, recovery_wraps(record), kdf);
    if (!rewrapped) {
        co_return std::unexpected(std::move(rewrapped.error()));
    }
    co_return co_await save_account_record(std::move(store), std::move(*rewrapped));
}

}  // namespace

std::expected<PasswordKey, CoreError> new_password_key(std::string_view password,
                                                       const crypto::KdfParams& kdf) {
    // A fresh salt for each call means that the same password gives a different key every time.
    // Salt and costs are returned with the key because the key cannot be derived again without
    // them.
    const crypto::Salt salt = crypto::random_salt();
    auto key = crypto::password_kdf(password, salt, kdf);
    if (!key) return std::unexpected(CoreError::from_crypto(key.error()));
    return PasswordKey{.salt = salt, .kdf = kdf, .key = std::move(*key)};
}

RecoveryWraps recovery_wraps(const AccountRecord& record) {
    return RecoveryWraps(record.recovery, record.pending_recovery);
}

// The salt and costs stored must be the ones the key was derived with, since open_password_wrap
// derives the key again from exactly these two fields. PasswordKey keeps the three together for
// that reason.
AccountRecord account_record_under(const PasswordKey& password_key, crypto::KeyView user_key,
                                   RecoveryWraps recovery) {
    return AccountRecord{.modo = AccountMode::Password,
                         .salt = password_key.salt,
                         .kdf = password_key.kdf,
                         .wrapped_uk = crypto::wrap_user_key(password_key.key.view(), user_key),
                         .recovery = std::move(recovery.current),
                         .pending_recovery = std::move(recovery.pending)};
}

std::expected<AccountRecord, CoreError> create_account_secrets(crypto::KeyView user_key,
                                                               std::string_view password,
                                                               RecoveryWraps recovery,
                                                               const crypto::KdfParams& kdf) {
    const auto password_key = new_password_key(password, kdf);
    if (!password_key) return std::unexpected(password_key.error());
    return account_record_under(*password_key, user_key, std::move(recovery));
}

Task<std::expected<crypto::LockedKey, CoreError>> create_account(
    std::shared_ptr<storage::BlobStore> store, std::string_view password, crypto::KdfParams kdf) {
    // The store pointer is passed as a copy here because the save below still needs it.
    const auto present = co_await find_account_record(store);
    if (!present) {
        co_return std::unexpected(present.error());
    }
    if (*present) {
        co_return std::unexpected(CoreError(CoreError::Kind::AccountExists));
    }
    crypto::LockedKey user_key = crypto::random_locked_key();
    // The empty braces pass no recovery wraps; a recovery key is added later through
    // stage_recovery_key.
    auto record = create_account_secrets(user_key.view(), password, {}, kdf);
    if (!record) {
        co_return std::unexpected(std::move(record.error()));
    }
    const auto saved = co_await save_account_record(std::move(store), std::move(*record));
    if (!saved) {
        co_return std::unexpected(saved.error());
    }
    // The key is handed out only after the record is saved, so a failed save never leaves the
    // caller using a key that no stored record can open.
    co_return std::move(user_key);
}

// The password is a view that is read only after the record has loaded, so the caller must keep
// its text alive until the task finishes.
Task<std::expected<crypto::LockedKey, CoreError>> unlock_account(
    std::shared_ptr<storage::BlobStore> store, std::string_view password) {
    const auto record = co_await load_account_record(std::move(store));
    if (!record) {
        co_return std::unexpected(record.error());
    }
    co_return open_password_wrap(*record, password);
}

Task<std::expected<void, CoreError>> change_account_password(
    std::shared_ptr<storage::BlobStore> store, std::string_view current_password,
    std::string_view new_password, crypto::KdfParams kdf) {
    const auto record = co_await load_account_record(store);
    if (!record) {
        co_return std::unexpected(record.error());
    }
    // The current password must open the existing wrap before anything is written, so a wrong one
    // leaves the stored record as it was.
    const auto user_key = open_password_wrap(*record, current_password);
    if (!user_key) {
        co_return std::unexpected(user_key.error());
    }
    co_return co_await rewrap_and_save(std::move(store), *record, *user_key, new_password, kdf);
}

Task<std::expected<StagedRecoveryKey, CoreError>> stage_recovery_key(
    std::shared_ptr<storage::BlobStore> store, std::string_view password) {
    auto record = co_await load_account_record(store);
    if (!record) {
        co_return std::unexpected(record.error());
    }
    const auto user_key = open_password_wrap(*record, password);
    if (!user_key) {
        co_return std::unexpected(user_key.error());
    }
    const crypto::LockedKey recovery_key = crypto::random_locked_key();
    {
        // The inner scope ends the key-encryption key's life, and so wipes it, before the
        // coroutine suspends in the save.
        const RecoveryKek kek(recovery_key.view());
        // The new wrap is added beside the others, so the recovery key in use until now keeps
        // working until settled_recovery replaces it.
        record->pending_recovery.push_back(crypto::wrap_secret(kek.view(), user_key->view()));
    }
    // The record is passed as an lvalue because it is returned below. The recovery text is given
    // out only once its wrap is stored.
    const auto saved = co_await save_account_record(std::move(store), *record);
    if (!saved) {
        co_return std::unexpected(saved.error());
    }
    co_return StagedRecoveryKey{.text = format_recovery_key(recovery_key.view()),
                                .record = std::move(*record)};
}

// Makes the newest pending wrap the current one and drops the rest: current A with pending B and C
// becomes current C with none pending, and A and B no longer open the account. At least one wrap
// must be pending, because back() on an empty vector is undefined. The result is only returned, so
// the caller has to save it.
AccountRecord settled_recovery(AccountRecord staged) {
    staged.recovery = std::move(staged.pending_recovery.back());
    staged.pending_recovery.clear();
    return staged;
}

// Undoes the latest staging: pending B and C becomes B alone, and the current wrap is untouched.
// As in settled_recovery, the pending list must not be empty and saving is left to the caller.
AccountRecord withdrawn_recovery(AccountRecord staged) {
    staged.pending_recovery.pop_back();
    return staged;
}

Task<std::expected<void, CoreError>> recover_account(std::shared_ptr<storage::BlobStore> store,
                                                     std::string_view recovery_text,
                                                     std::string_view new_password,
                                                     crypto::KdfParams kdf) {
    const auto record = co_await load_account_record(store);
    if (!record) {
        co_return std::unexpected(record.error());
    }
    const auto user_key = open_recovery_wrap(*record, recovery_text);
    if (!user_key) {
        co_return std::unexpected(user_key.error());
    }
    // The recovery wraps are carried over, so the recovery key just used stays valid after the new
    // password is set.
    co_return co_await rewrap_and_save(std::move(store), *record, *user_key, new_password, kdf);
}

}  // namespace velmora::state
