/*
 * Loads, saves and copies the sealed account record, which a blob store keeps as two objects, a
 * primary and a backup. Reads go to the primary and turn to the backup only when the primary is
 * reported not found; a backup that is found is written back as the primary and raises a flag for
 * the whole process. Writes put the primary first, and only a failure there fails the call.
 * Loading then parses the container header and decodes the record from its body.
 */
#include <fmt/format.h>

#include <atomic>
#include <utility>
#include <velmora/crypto/container.hpp>
#include <velmora/state/account_storage.hpp>
#include <velmora/state/diag_log.hpp>

namespace velmora::state {

namespace {

std::atomic<bool> restored_from_backup{false};

bool is_not_found(const storage::StorageError& error) {
    return error.kind == storage::StorageErrorKind::NotFound;
}

Task<std::expected<std::vector<std::uint8_t>, CoreError>> restore_from_backup(
    storage::BlobStore& store) {
    // Reached only after the primary was not found, so a missing backup means that neither object
    // exists, and that alone is reported as NoAccount.
    auto backup = co_await store.get(kAccountBackupObject);
    if (!backup) {
        if (is_not_found(backup.error())) {
            co_return std::unexpected(CoreError(CoreError::Kind::NoAccount));
        }
        co_return std::unexpected(CoreError::from_storage(std::move(backup.error())));
    }
    account_diag_line("restore-from-backup", fmt::format("{} byte", backup->size()));
    restored_from_backup.store(true);
    // A failed write-back is only logged: the caller still gets the bytes, and while the primary
    // stays missing the next read comes here again.
    const auto put_back = co_await store.put(kAccountObject, *backup);
    if (!put_back) {
        account_diag_line("restore-put-failed", put_back.error().message());
    }
    co_return std::move(*backup);
}

}  // namespace

Task<std::expected<std::vector<std::uint8_t>, CoreError>> read_account_bytes(
    std::shared_ptr<storage::BlobStore> store) {
    auto stored = co_await store->get(kAccountObject);
    if (stored) {
        co_return std::move(*stored);
    }
    // Other failures must not reach the backup: it can be older than the primary, and restoring it
    // would put the older record over the newer one.
    if (!is_not_found(stored.error())) {
        co_return std::unexpected(CoreError::from_storage(std::move(stored.error())));
    }
    co_return co_await restore_from_backup(*store);
}

bool take_account_restored_from_backup() {
    // Reading and clearing in one step lets a single caller see each raised flag; restores that
    // happen before it is taken count as one.
    return restored_from_backup.exchange(false);
}

Task<std::expected<AccountRecord, CoreError>> load_account_record(
    std::shared_ptr<storage::BlobStore> store) {
    const auto bytes = co_await read_account_bytes(std::move(store));
    if (!bytes) {
        co_return std::unexpected(bytes.error());
    }
    const auto container = crypto::parse_sealed_header(*bytes);
    if (!container) {
        co_return std::unexpected(CoreError::from_header(container.error()));
    }
    auto record = visit_account_record(container->body);
    if (!record) {
        co_return std::unexpected(CoreError::from_encoding(record.error()));
    }
    co_return std::move(*record);
}

Task<std::expected<void, CoreError>> save_account_record(std::shared_ptr<storage::BlobStore> store,
                                                         AccountRecord record) {
    const std::vector<std::uint8_t> bytes =
        encode_account_record(crypto::kCurrentContainerVersion, record);
    auto primary = co_await store->put(kAccountObject, bytes);
    if (!primary) {
        co_return std::unexpected(CoreError::from_storage(std::move(primary.error())));
    }
    // The primary already holds the new record, so the save succeeds even if this fails; the
    // backup then keeps what it had before.
    const auto backup = co_await store->put(kAccountBackupObject, bytes);
    if (backup) {
        account_diag_line("written", fmt::format("{} byte (+backup)", bytes.size()));
    } else {
        account_diag_line("backup-failed", backup.error().message());
    }
    co_return std::expected<void, CoreError>{};
}

Task<std::expected<bool, CoreError>> find_account_record(
    std::shared_ptr<storage::BlobStore> store) {
    // True means that bytes were read, not that they parse, and this check can itself restore the
    // primary from the backup.
    const auto bytes = co_await read_account_bytes(std::move(store));
    if (bytes) {
        co_return true;
    }
    if (bytes.error().kind() == CoreError::Kind::NoAccount) {
        co_return false;
    }
    co_return std::unexpected(bytes.error());
}

Task<std::expected<void, CoreError>> replicate_account_record(
    std::shared_ptr<storage::BlobStore> target, std::shared_ptr<storage::BlobStore> source,
    bool overwrite) {
    // Without overwrite, an account at the target wins and the call succeeds with nothing copied.
    // An error other than NoAccount stops the copy, so an unreadable target is not taken for an
    // empty one.
    if (!overwrite) {
        const auto present = co_await find_account_record(target);
        if (!present) {
            co_return std::unexpected(present.error());
        }
        if (*present) {
            co_return std::expected<void, CoreError>{};
        }
    }
    const auto bytes = co_await read_account_bytes(std::move(source));
    if (!bytes) {
        co_return std::unexpected(bytes.error());
    }
    auto primary = co_await target->put(kAccountObject, *bytes);
    if (!primary) {
        co_return std::unexpected(CoreError::from_storage(std::move(primary.error())));
    }
    static_cast<void>(co_await target->put(kAccountBackupObject, *bytes));
    co_return std::expected<void, CoreError>{};
}

}  // namespace velmora::state
