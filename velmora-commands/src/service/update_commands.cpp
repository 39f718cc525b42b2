/*
 * Checks whether a newer version is available and opens its download page. Both commands ask the
 * control plane afresh, so opening the page relies on no result of an earlier check and takes no
 * address from the caller. They treat failure differently: the check stays quiet, while opening
 * the page reports the error.
 */
#include <velmora/app/config_file.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/account_service/control_plane_url.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/service/update_commands.hpp>
#include <velmora/commands/service/update_notice.hpp>
#include <velmora/state/utf8_text.hpp>

namespace velmora::commands {
namespace {

constexpr std::string_view kDownloadScheme = "https://";

Task<void> controlla_aggiornamento_body(CommandContext& context) {
    const UpdateNotice notice = co_await check_for_update(context.state->config_path);
    context.call.reply.succeed_ordered(nlohmann::ordered_json(notice));
}

Task<void> apri_pagina_download_body(CommandContext& context) {
    reply_outcome(context.call.reply,
                  co_await open_download_page(context.state->config_path,
                                              context.state->open_with_default_program));
}

}  // namespace

// The path is taken by value so that the coroutine owns it for as long as it may be suspended.
Task<UpdateNotice> check_for_update(std::filesystem::path config_path) {
    const app::Config config = app::load_config(config_path);
    const std::string base_url = control_plane_url(config);
    const auto answer = co_await cp_client::fetch_versione(base_url);
    // An unreachable server looks the same as having nothing to announce, so a check made offline
    // shows no error.
    if (!answer) co_return update_up_to_date();
    co_return decide_update_notice(*answer, config.versione_rimandata);
}

Task<std::expected<void, std::string>> open_download_page(std::filesystem::path config_path,
                                                          shell::DefaultProgramOpener open) {
    const std::string base_url = control_plane_url(app::load_config(config_path));
    const auto answer = co_await cp_client::fetch_versione(base_url);
    if (!answer) co_return std::unexpected(answer.error().message());
    // The trimmed view points into answer->url, so the answer has to stay alive until the address
    // has been opened.
    const std::string_view address = state::trim_white_space(answer->url);
    // The server's address is tested after trimming, so surrounding spaces do no harm, but an
    // empty address or any scheme other than lower-case https is refused before the opener runs.
    if (address.size() < kDownloadScheme.size() || !address.starts_with(kDownloadScheme)) {
        co_return std::unexpected(app::i18n_error("err.download.url_non_valido", {},
                                                  "L'indirizzo di download non è valido."));
    }
    const auto started = open(address);
    // Unlike an ad click, a failure to start the opener is passed back to the page, since opening
    // it is the whole purpose of this command.
    if (!started) co_return std::unexpected(app::session_expired_error(started.error()));
    co_return std::expected<void, std::string>{};
}

CommandRow controlla_aggiornamento_row() {
    return async_command<controlla_aggiornamento_body>("controlla_aggiornamento");
}

CommandRow apri_pagina_download_row() {
    return async_command<apri_pagina_download_body>("apri_pagina_download");
}

}  // namespace velmora::commands
