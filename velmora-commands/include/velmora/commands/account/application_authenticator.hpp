#pragma once
// The application's own authenticator keeps its passkeys across runs. It holds its credentials
// in memory only, so a passkey registered here would vanish at exit and could lock the user out
// of the account's second factor. They live in "autenticatore" in the data folder, sealed under
// the local user key:
//
//   load_authenticator  at sign-in: the file's credentials join the authenticator's; with no
//                       file nothing changes. A file that does not open under the key is left
//                       alone for the rest of the run (logged once), so it is never overwritten
//                       by credentials it did not give.
//   save_authenticator  after every ceremony, and after a sign-in (an adoption changes the user
//                       key, an assertion a signature counter): the credentials sealed whole
//                       into a new file, renamed over the old one. A failed write is logged.
//
// Neither fails toward its caller. Callers hold the session mutex, which orders them.

#include <filesystem>
#include <velmora/crypto/key_types.hpp>

namespace velmora::commands {

[[nodiscard]] std::filesystem::path authenticator_file_path();

void load_authenticator(crypto::KeyView user_key);
void save_authenticator(crypto::KeyView user_key);

}  // namespace velmora::commands
