#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/keypair.hpp>
#include <velmora/crypto/labels.hpp>
#include <velmora/crypto/random.hpp>

#include "secret_memory.hpp"
#include "x25519.hpp"

namespace velmora::crypto {

KeyPair generate_keypair() {
    SymKey secret = random_key();
    KeyPair pair{.public_key = x25519_public_key(secret), .secret = LockedKey(secret)};
    wipe(secret);
    return pair;
}

SymKey derive_identity_key(KeyView user_key) {
    return keyed_hash(user_key, labels::kIdentityKey);
}

}  // namespace velmora::crypto
