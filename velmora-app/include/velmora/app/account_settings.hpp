#pragma once
// The costs and limits the account commands work with: the Argon2id costs of a new account
// record, the OPAQUE stretch and HTTP client of the account service's sign-in, the limit on the
// cloud part of "login", and the clock the sign-in dates the disk trash by. AppState holds the
// ones the commands read; the program keeps these defaults, and a test puts cheaper costs, a
// shorter limit or a fixed clock in place.
//
// A command takes a copy when it starts.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <velmora/app/shell_clock.hpp>
#include <velmora/app/unix_clock.hpp>
#include <velmora/cp-client/opaque_protocol.hpp>
#include <velmora/crypto/password_kdf.hpp>
#include <velmora/storage/http_client.hpp>

namespace velmora::app {

struct AccountSettings {
    crypto::KdfParams kdf = {};
    cp_client::OpaqueConfig opaque = {};
    std::optional<storage::HttpClient> http = {};  // none: the account service's own client
    ShellClock::duration cloud_limit = std::chrono::seconds(12);
    std::function<std::uint64_t()> unix_now = unix_now_secs;
};

}  // namespace velmora::app
