/*
 * Keeps one process-wide copy of the account settings behind a mutex; it is read and replaced as a
 * whole value, so a reader cannot get a half-written one.
 */
#include <mutex>
#include <velmora/commands/account/account_settings.hpp>

namespace velmora::commands {
namespace {

std::mutex account_settings_mutex;
AccountSettings current_account_settings;  // guarded by account_settings_mutex

}  // namespace

AccountSettings account_settings() {
    const std::scoped_lock lock(account_settings_mutex);
    return current_account_settings;
}

void set_account_settings(AccountSettings settings) {
    const std::scoped_lock lock(account_settings_mutex);
    current_account_settings = std::move(settings);
}

}  // namespace velmora::commands
