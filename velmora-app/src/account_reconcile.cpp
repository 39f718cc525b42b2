#include <algorithm>
#include <optional>
#include <velmora/app/account_reconcile.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/state/account_storage.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_sizes.hpp>
#include <velmora/state/local_account.hpp>
#include <velmora/state/secure_reclaims.hpp>
#include <velmora/state/unfinished_disks.hpp>

namespace velmora::app {
namespace {

using KeyResult = std::expected<std::shared_ptr<const crypto::LockedKey>, std::string>;

std::string reading_failed(const state::CoreError& error) {
    const std::string text = error.message();
    const ErrorParameter parameters[] = {{"errore", text}};
    return i18n_error("err.identita.lettura", parameters,
                      "Lettura dell'identità cloud non riuscita: " + text);
}

std::string deposit_failed(const state::CoreError& error) {
    const std::string text = error.message();
    const ErrorParameter parameters[] = {{"errore", text}};
    return i18n_error("err.identita.deposito", parameters,
                      "Deposito dell'identità sul cloud non riuscito: " + text);
}

bool same_key(const crypto::LockedKey& a, const crypto::LockedKey& b) {
    return std::ranges::equal(a.view(), b.view());
}

// Only a local space that lists no disk (or no local space at all) may take the account's key:
// a catalog that fails to load could still list disks under the local key, and the disks a cut
// creation or import noted are removed at the next start, under the key that sealed their note.
Task<bool> local_space_is_empty(const Session& session) {
    if (!session.local_space) co_return true;
    const state::SpaceRecords records = session.local_space->records();
    const auto entries = co_await state::load_disk_catalog(records);
    if (!entries || !entries->empty()) co_return false;
    const auto unfinished = co_await state::load_unfinished_disks(records);
    co_return unfinished && unfinished->empty();
}

// What an empty space may still keep under the key it gives up (the catalog a purge emptied, the
// sizes and purge notes of disks gone) opens under no other key, and a space without it lists
// no disk: it goes before the account record changes, so a cut adoption leaves records that
// the stored key opens.
Task<bool> remove_space_records(const Session& session) {
    if (!session.local_space) co_return true;
    const std::shared_ptr<storage::BlobStore> store = session.local_space->records().store;
    for (const std::string_view key :
         {state::kCatalogObject, state::kSizesObject, state::kSecureReclaimsObject,
          state::kUnfinishedDisksObject}) {
        if (!co_await store->remove(key)) co_return false;
    }
    co_return true;
}

// The space's catalog lock, held from the emptiness check to the key change: a creation notes
// and lists its disk under that lock, so a disk created meanwhile is seen by the check, which
// then keeps the space as it is. None without a space.
Task<std::optional<state::CatalogLock::Guard>> hold_catalog(const engine::Space* space) {
    if (space == nullptr) co_return std::nullopt;
    co_return co_await space->records().lock.acquire();
}

// "account" first: the session changes key only once a stored record wraps the new key.
Task<void> adopt_account(std::shared_ptr<storage::BlobStore> cloud_store, Session& session,
                         const std::shared_ptr<const crypto::LockedKey>& cloud_key,
                         bool& local_account_replaced) {
    const auto bytes = co_await state::read_account_bytes(std::move(cloud_store));
    if (!bytes) co_return;
    // The lock lives in the space, which the key change replaces in the session.
    const std::shared_ptr<const engine::Space> space = session.local_space;
    const auto held = co_await hold_catalog(space.get());
    if (!co_await local_space_is_empty(session)) co_return;
    if (!co_await remove_space_records(session)) co_return;
    if (!co_await session.local_store->put(state::kAccountObject, *bytes)) co_return;
    session.user_key =
        std::make_shared<const crypto::LockedKey>(crypto::lock_key_copy(cloud_key->view()));
    session.local_space = open_local_space(session);
    local_account_replaced = true;
    (void)co_await session.local_store->put(state::kAccountBackupObject, *bytes);
}

Task<KeyResult> deposit_local_account(std::shared_ptr<storage::BlobStore> cloud_store,
                                      Session& session, std::string_view password,
                                      PasswordCheck& check) {
    if (auto same = co_await require_same_password(session.local_store, password, check); !same) {
        co_return std::unexpected(same.error());
    }
    const auto deposited = co_await state::replicate_account_record(std::move(cloud_store),
                                                                    session.local_store, false);
    if (!deposited) co_return std::unexpected(deposit_failed(deposited.error()));
    co_return std::make_shared<const crypto::LockedKey>(
        crypto::lock_key_copy(session.user_key->view()));
}

}  // namespace

Task<KeyResult> reconcile_account_record(std::shared_ptr<storage::BlobStore> cloud_store,
                                         Session& session, std::string_view password,
                                         PasswordCheck& check, bool& local_account_replaced) {
    const auto found = co_await state::find_account_record(cloud_store);
    if (!found) co_return std::unexpected(reading_failed(found.error()));
    if (!*found)
        co_return co_await deposit_local_account(std::move(cloud_store), session, password, check);

    auto unlocked = co_await state::unlock_account(cloud_store, password);
    if (!unlocked) {
        if (unlocked.error().kind() == state::CoreError::Kind::AuthFailed) {
            co_return std::unexpected(std::string(kCloudPasswordWrongText));
        }
        co_return std::unexpected(reading_failed(unlocked.error()));
    }
    auto cloud_key = std::make_shared<const crypto::LockedKey>(std::move(*unlocked));
    if (same_key(*cloud_key, *session.user_key)) co_return session.user_key;
    co_await adopt_account(std::move(cloud_store), session, cloud_key, local_account_replaced);
    co_return cloud_key;
}

}  // namespace velmora::app
