/*
 * Registers the commands for updates, diagnostic reports, feedback and promotions in the shared
 * command table. Each row comes from a function in its own group, so a new service command can be
 * called only after its row is added here.
 */
#include <velmora/commands/service/diag_report_commands.hpp>
#include <velmora/commands/service/feedback_commands.hpp>
#include <velmora/commands/service/promotion_commands.hpp>
#include <velmora/commands/service/service_commands.hpp>
#include <velmora/commands/service/update_commands.hpp>

namespace velmora::commands {

void add_service_commands(CommandTable& table) {
    table.add(controlla_aggiornamento_row());
    table.add(apri_pagina_download_row());
    table.add(diag_consent_get_row());
    table.add(diag_consent_set_row());
    table.add(send_diag_report_row());
    table.add(feedback_should_prompt_row());
    table.add(feedback_dismiss_row());
    table.add(feedback_send_row());
    table.add(ads_fetch_row());
    table.add(ads_impression_row());
    table.add(ads_click_row());
}

}  // namespace velmora::commands
