#pragma once
// The account's password changed on the account service, on the service's copy of the account
// record and on the local record, in that order, so that the three keep opening with one
// password.
//
// change_everywhere takes the service's copy as the caller opened it, rewraps both records
// under the new password (one derivation of each password where both records share a salt, as
// the records it writes do), registers the new password with the service, then saves the copy
// and the local record. The service's current password and the copy's are one in a change of
// password; a relink may hold two, one of them the new password. A failure before the service
// can have taken the new password changes nothing. After one (a lost answer to the finish, a
// save whose answer was lost or that failed), the service is asked which password it takes now,
// by a sign-in with the new one, then with its current one: where it took the new one the change
// is finished (both records saved again), else, or when that fails, the copy is put back and,
// where the service took the new one, the service too, to the copy's password, so that the
// service and its copy open with one password again; the answer is then the failure that
// stopped the change. When neither can be brought about, the answer is "err.cloud.pw_incerta":
// the local record keeps the password it had and the service's is not known.
//
// The caller holds the session mutex; `change` borrows the client for the whole call.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <velmora/app/session.hpp>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/cp-client/opaque_protocol.hpp>
#include <velmora/crypto/password_kdf.hpp>
#include <velmora/state/account_record.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/storage/blob_store.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

struct OpenedRecord {
    state::AccountRecord record;
    crypto::LockedKey user_key;
    crypto::LockedKey password_key;  // the password's key under the record's salt and costs
};

// The stored record and the user key its password wrap gives for `password`; a wrap that does
// not open is AuthFailed. The password's key is derived, unless `known` was opened with the
// same password under the same salt and costs: then its key is taken.
[[nodiscard]] Task<std::expected<OpenedRecord, state::CoreError>> open_account_record_with(
    std::shared_ptr<storage::BlobStore> store, std::string_view password,
    const OpenedRecord* known = nullptr);

[[nodiscard]] std::expected<state::AccountRecord, state::CoreError> rewrapped_record(
    const OpenedRecord& opened, std::string_view new_password, const crypto::KdfParams& kdf);

struct CloudChange {
    const cp_client::CpClient& client;
    std::shared_ptr<storage::BlobStore> store;  // the service's record store
    std::string email;
    std::string_view current_password;  // the one the service signs in with
    std::string_view copy_password;     // the one the service's copy opens with
    cp_client::OpaqueConfig opaque;
};

// The text the page shows for a service's copy that could not be read, opened or saved.
[[nodiscard]] std::string service_copy_error(const state::CoreError& error);

// `cloud` is the service's copy opened with `change.copy_password`.
[[nodiscard]] Task<std::expected<void, std::string>> change_everywhere(
    app::Session& session, const CloudChange& change, const OpenedRecord& cloud,
    const OpenedRecord& local, std::string_view new_password, const crypto::KdfParams& kdf);

}  // namespace velmora::commands
