/*
 * Gives an account its identity record the first time one is needed: the object is looked up in
 * the cloud store, and a new key pair is generated, sealed and uploaded only when the store
 * answers NotFound. A record already there is read but left as it is, and neither a failed lookup
 * nor a failed upload is reported to the caller.
 */
#include <string.h>

#include <velmora/app/identity_record_step.hpp>
#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/identity_record.hpp>
#include <velmora/crypto/keypair.hpp>
#include <velmora/crypto/labels.hpp>
#include <velmora/types/text_bytes.hpp>

namespace velmora::app {
namespace {

std::vector<std::uint8_t> new_identity_record(crypto::KeyView user_key) {
    const crypto::KeyPair pair = crypto::generate_keypair();
    crypto::SymKey identity_key = crypto::derive_identity_key(user_key);
    crypto::IdentityRecord record;
    record.sealing_public = pair.public_key;
    record.sealing_secret =
        crypto::aead_seal_committed(identity_key, crypto::content_nonce(pair.secret.view()),
                                    text_bytes(crypto::labels::kIdentityAd), pair.secret.view());
    // A plain memset could be dropped as a dead write, since the key is not used again;
    // explicit_bzero is guaranteed to happen.
    explicit_bzero(identity_key.data(), identity_key.size());
    return crypto::encode_identity_blob(record);
}

}  // namespace

Task<void> ensure_identity_record(std::shared_ptr<storage::BlobStore> cloud_store,
                                  std::shared_ptr<const crypto::LockedKey> user_key) {
    const auto stored = co_await cloud_store->get(kIdentityObject);
    if (stored) {
        (void)crypto::visit_identity_record(*stored);  // checked, never repaired
        co_return;
    }
    // Other errors leave open whether a record exists, and uploading then could replace its key
    // pair with a new one.
    if (stored.error().kind != storage::StorageErrorKind::NotFound) co_return;
    const std::vector<std::uint8_t> record = new_identity_record(user_key->view());
    (void)co_await cloud_store->put(kIdentityObject, record);
}

}  // namespace velmora::app
