#pragma once
// libgcrypt is set up once per process before its first use. Keys live in our own locked
// pages, so its secure memory is not needed.

namespace velmora::crypto {

void ensure_libgcrypt_ready();

}  // namespace velmora::crypto
