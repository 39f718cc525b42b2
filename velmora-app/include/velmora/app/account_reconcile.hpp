#pragma once
// reconcile_account_record: the sign-in's step that makes the account's record on the service
// and this computer's local account agree on the user key, which it gives back as the master
// key of the cloud space. The caller holds the session mutex and the session has a user key.
//
//   service record, same key       nothing is written; the local key
//   service record, another key    the service's key; when the local catalog loaded and holds no
//                                  entry at all, and no cut creation or import is noted (or
//                                  there is no local space), this computer adopts it: the
//                                  space's records sealed under the local key go (an emptied
//                                  catalog, sizes, purge and unfinished-disk notes, which the
//                                  new key could not open), the service's record bytes become
//                                  the local "account" and then "account.bak", and only once
//                                  "account" is stored do the session's key and local space
//                                  change (a cut before that leaves the session on the key the
//                                  stored record wraps) and local_account_replaced turn true;
//                                  the service's record is read first, then the check, the
//                                  removal and the key change run under the local space's
//                                  catalog lock, so a disk whose creation has noted or listed
//                                  it by then is seen by the check, which then adopts nothing
//   no service record              the local record is deposited (require_same_password first)
//
// Failures, as the page shows them: reading the service's record (or any failure to unlock it
// but a wrong password) "err.identita.lettura"; a wrong password the plain "Password del cloud
// non corretta (identità non sbloccata)."; the password check's text; a failed deposit
// "err.identita.deposito". A failed adoption is dropped and leaves this computer unchanged.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <velmora/app/same_password.hpp>
#include <velmora/app/session.hpp>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/storage/blob_store.hpp>
#include <velmora/types/task.hpp>

namespace velmora::app {

inline constexpr std::string_view kCloudPasswordWrongText =
    "Password del cloud non corretta (identità non sbloccata).";

[[nodiscard]] Task<std::expected<std::shared_ptr<const crypto::LockedKey>, std::string>>
reconcile_account_record(std::shared_ptr<storage::BlobStore> cloud_store, Session& session,
                         std::string_view password, PasswordCheck& check,
                         bool& local_account_replaced);

}  // namespace velmora::app
