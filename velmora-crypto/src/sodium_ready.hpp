#pragma once
// libsodium must be initialised once before use; any thread may call this first.

namespace velmora::crypto {

void ensure_sodium_ready();

}  // namespace velmora::crypto
