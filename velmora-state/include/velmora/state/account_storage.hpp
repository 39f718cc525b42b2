#pragma once
// Where the local account record is kept: the object "account" of a record store, with an
// identical copy "account.bak" written after it. The copy is read only when "account" is
// missing, and then put back as "account"; a record that is present but damaged is returned as
// it is, so it is never silently replaced by an older copy. A store that cannot be reached is a
// Storage error, never a missing account.
//
// The tasks run their store calls one after another in the caller's task and take no lock; the
// store handle is shared. Diagnostic lines go through account_diag_line. Failures: NoAccount
// when neither object exists, Storage for the store, Format for a refused header,
// Serialization for an undecodable body.

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>
#include <velmora/state/account_record.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/storage/blob_store.hpp>
#include <velmora/types/task.hpp>

namespace velmora::state {

inline constexpr std::string_view kAccountObject = "account";
inline constexpr std::string_view kAccountBackupObject = "account.bak";

// The stored bytes of "account", restored from "account.bak" when only the copy exists.
[[nodiscard]] Task<std::expected<std::vector<std::uint8_t>, CoreError>> read_account_bytes(
    std::shared_ptr<storage::BlobStore> store);

// Whether a restore from "account.bak" happened since the last call; clears the indication.
// Process-wide, for the sign-in to report.
[[nodiscard]] bool take_account_restored_from_backup();

[[nodiscard]] Task<std::expected<AccountRecord, CoreError>> load_account_record(
    std::shared_ptr<storage::BlobStore> store);

// Writes "account" (container version 3), then "account.bak". A failed "account" is returned
// and nothing else is written; a failed copy is only logged and the save succeeds.
[[nodiscard]] Task<std::expected<void, CoreError>> save_account_record(
    std::shared_ptr<storage::BlobStore> store, AccountRecord record);

// Whether the store holds an account record (restoring it from its copy if needed); the bytes
// are not decoded.
[[nodiscard]] Task<std::expected<bool, CoreError>> find_account_record(
    std::shared_ptr<storage::BlobStore> store);

// Copies the source's record bytes unchanged into the target as "account", then "account.bak"
// (whose failure is ignored). Without `overwrite`, a target that already holds a record is
// left as it is and nothing is written.
[[nodiscard]] Task<std::expected<void, CoreError>> replicate_account_record(
    std::shared_ptr<storage::BlobStore> target, std::shared_ptr<storage::BlobStore> source,
    bool overwrite);

}  // namespace velmora::state
