/*
 * Checks that a password unlocks the local account and stores the outcome in the caller's check,
 * so later calls skip the unlock. An unlock that fails for whatever reason is recorded as
 * Different.
 */
#include <velmora/app/same_password.hpp>
#include <velmora/state/local_account.hpp>

namespace velmora::app {

Task<std::expected<void, std::string>> require_same_password(
    std::shared_ptr<storage::BlobStore> local_store, std::string_view password,
    PasswordCheck& check) {
    if (check == PasswordCheck::NotChecked) {
        const bool unlocked =
            (co_await state::unlock_account(std::move(local_store), password)).has_value();
        check = unlocked ? PasswordCheck::Same : PasswordCheck::Different;
    }
    if (check == PasswordCheck::Same) co_return std::expected<void, std::string>{};
    co_return std::unexpected(std::string(kSamePasswordText));
}

}  // namespace velmora::app
