/*
 * Fills a command table with the rows of the account commands: local account and sign-in, cloud
 * link, recovery key, password change, email confirmation and second factor. Each row comes from a
 * builder that lives with the command it describes, so this code holds nothing but the list, and a
 * new account command needs its builder called here too.
 */
#include <velmora/commands/account/account_commands.hpp>
#include <velmora/commands/account/change_password.hpp>
#include <velmora/commands/account/cloud_connect.hpp>
#include <velmora/commands/account/cloud_link_status.hpp>
#include <velmora/commands/account/cloud_reconnect.hpp>
#include <velmora/commands/account/cloud_relink.hpp>
#include <velmora/commands/account/create_local_account.hpp>
#include <velmora/commands/account/email_verification.hpp>
#include <velmora/commands/account/has_account.hpp>
#include <velmora/commands/account/login.hpp>
#include <velmora/commands/account/passkeys_devices.hpp>
#include <velmora/commands/account/recover.hpp>
#include <velmora/commands/account/recovery_key.hpp>
#include <velmora/commands/account/recovery_key_file.hpp>
#include <velmora/commands/account/two_step_settings.hpp>

namespace velmora::commands {

void add_account_commands(CommandTable& table) {
    table.add(has_account_row());
    table.add(create_local_account_row());
    table.add(login_row());
    table.add(cloud_connect_row());
    table.add(cloud_relink_row());
    table.add(cloud_reconnect_row());
    table.add(has_recovery_row());
    table.add(generate_recovery_row());
    table.add(save_recovery_key_row());
    table.add(recover_row());
    table.add(change_password_row());
    // Takes the table instead of returning a row, because one source supplies four commands:
    // cloud_status, cloud_probe, cloud_server_reachable and cloud_disconnect.
    add_cloud_link_status_rows(table);
    table.add(request_email_verification_row());
    table.add(confirm_email_row());
    table.add(email_verified_row());
    table.add(mfa_stato_row());
    table.add(mfa_politica_row());
    table.add(mfa_aggiungi_passkey_row());
    table.add(mfa_rimuovi_passkey_row());
    table.add(mfa_revoca_dispositivo_row());
}

}  // namespace velmora::commands
