#pragma once
// The costs and limits the account commands work with, one process-wide record: the Argon2id
// costs of a new account record, the OPAQUE stretch and HTTP client of the account service's
// sign-in, the limit on the cloud part of "login", and the clock the sign-in dates the disk
// trash by. The application keeps the defaults; tests set cheaper costs, a shorter limit or a
// fixed clock before their calls and put the defaults back at their end.
//
// Any thread; account_settings gives a copy, taken when a command starts.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <velmora/app/shell_clock.hpp>
#include <velmora/app/unix_clock.hpp>
#include <velmora/cp-client/opaque_protocol.hpp>
#include <velmora/crypto/password_kdf.hpp>
#include <velmora/storage/http_client.hpp>

namespace velmora::commands {

struct AccountSettings {
    crypto::KdfParams kdf = {};
    cp_client::OpaqueConfig opaque = {};
    std::optional<storage::HttpClient> http = {};  // none: the account service's own client
    app::ShellClock::duration cloud_limit = std::chrono::seconds(12);
    std::function<std::uint64_t()> unix_now = app::unix_now_secs;
};

[[nodiscard]] AccountSettings account_settings();
void set_account_settings(AccountSettings settings);

}  // namespace velmora::commands
