#pragma once
// The software authenticator's credentials as one byte string, so that the application can keep
// them across runs (its own store, sealed) and give them back at the next start. They hold the
// credentials' private keys: the caller wipes what it gets and never shows it.
//
//   export_credentials  every credential, in the order they were made
//   import_credentials  adds the credentials of an exported string that the authenticator does
//                       not hold yet (by credential id); of one it holds, the higher signature
//                       counter stays. A string that is not one changes nothing, gives false
//
// Threads: any thread; both take the authenticator's lock.

#include <cstdint>
#include <span>
#include <vector>

namespace velmora::webauthn {

[[nodiscard]] std::vector<std::uint8_t> export_credentials();
[[nodiscard]] bool import_credentials(std::span<const std::uint8_t> exported);

}  // namespace velmora::webauthn
