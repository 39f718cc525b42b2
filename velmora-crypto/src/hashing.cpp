#include <blake3.h>

#include <algorithm>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/labels.hpp>

#include "secret_memory.hpp"

namespace velmora::crypto {
namespace {

// The hasher state holds the key (or a value derived from the material), so it is wiped.
Digest finish_and_wipe(blake3_hasher& hasher, ByteView input) {
    blake3_hasher_update(&hasher, input.data(), input.size());
    Digest digest;
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    wipe_object(hasher);
    return digest;
}

}  // namespace

Digest keyed_hash(KeyView key, ByteView input) {
    blake3_hasher hasher;
    blake3_hasher_init_keyed(&hasher, key.data());
    return finish_and_wipe(hasher, input);
}

Digest keyed_hash(KeyView key, std::string_view label) {
    return keyed_hash(key, labels::label_bytes(label));
}

Digest derive_key(std::string_view context, ByteView material) {
    blake3_hasher hasher;
    blake3_hasher_init_derive_key_raw(&hasher, context.data(), context.size());
    return finish_and_wipe(hasher, material);
}

Digest content_hash(ByteView bytes) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, bytes.data(), bytes.size());
    Digest digest;
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    return digest;
}

Nonce content_nonce(ByteView bytes) {
    const Digest digest = content_hash(bytes);
    Nonce nonce;
    std::copy_n(digest.begin(), nonce.size(), nonce.begin());
    return nonce;
}

}  // namespace velmora::crypto
