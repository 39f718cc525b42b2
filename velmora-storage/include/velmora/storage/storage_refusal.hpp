#pragma once
// StorageRefusal: what a storage of the user's own said went wrong, where its back end could
// tell from the answer (the HTTP status, the S3 error code). It rides on a StorageError beside
// its kind, which keeps its meaning for every caller (an unreachable store is still Offline); the
// commands show each refusal to the user in words of its own. None for every other failure.

#include <cstdint>

namespace velmora::storage {

enum class StorageRefusal : std::uint8_t {
    None,
    Credentials,        // the access keys were refused
    Password,           // the WebDAV user name and password were refused
    BucketMissing,      // the S3 bucket does not exist
    FolderMissing,      // the WebDAV folder, or one above the object, does not exist
    Permission,         // the account may not do this there
    ObjectLockMissing,  // Object Lock asked of a bucket made without it
    Retained,           // Object Lock keeps the object until its retain-until date
    Unreachable,        // nothing answered at the address in time
    PlainHttp,          // the credentials would travel over plain http to another computer
    TrialFailed,        // the trial of the storage (backend_trial.hpp) failed otherwise
};

}  // namespace velmora::storage
