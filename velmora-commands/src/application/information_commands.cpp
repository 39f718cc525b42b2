/*
 * Answers the page's questions about the program (version, build, capabilities, licences) and
 * opens public web pages in the default program. Most handlers reply at once with a fixed value or
 * a single lookup. For a public page, the id and language sent by the page are turned into an
 * address through kPublicPages, and an unknown id is refused before anything is opened.
 */
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <velmora/app/app_context.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/application/information_commands.hpp>
#include <velmora/commands/build_settings.hpp>
#include <velmora/commands/records/account_records.hpp>
#include <velmora/mount/mount_handle.hpp>

#include "licence_texts.hpp"

namespace velmora::commands {
namespace {

struct PublicPage {
    std::string_view id;
    std::string_view italian_path;
    std::string_view english_path;
};

constexpr PublicPage kPublicPages[] = {
    {"website", "", "/en"},
    {"release_notes", "/changelog", "/en/changelog"},
    {"support", "/support", "/en/support"},
    {"licenses", "/licenses", "/en/licenses"},
    {"terms", "/terms", "/en/terms"},
    {"privacy", "/privacy", "/en/privacy"},
};

// The page's address, or none for an unknown id.
std::optional<std::string> public_page_address(std::string_view id, std::string_view lingua) {
    // The projection compares the id alone; ids must stay unique in the table, as the first match
    // is taken.
    const auto page = std::ranges::find(kPublicPages, id, &PublicPage::id);
    if (page == std::end(kPublicPages)) return std::nullopt;
    // Any language other than "en" gets the Italian path: "support" with "en" ends in
    // "/en/support", with "it" or "fr" in "/support".
    return std::string(kWebsiteBase) +
           std::string(lingua == "en" ? page->english_path : page->italian_path);
}

void info_app(CommandContext& context) {
    context.call.reply.succeed_ordered(AppInfo{app::kVersion, std::string(kBuildCommit), true});
}

void app_version(CommandContext& context) {
    context.call.reply.succeed(app::kVersion);
}

void capacita(CommandContext& context) {
    // The flags are given by position, so their order must follow the fields of Capabilities.
    context.call.reply.succeed_ordered(Capabilities{false, true, false});
}

void winfsp_installed(CommandContext& context) {
    context.call.reply.succeed(mount::winfsp_install_dir_found());
}

void open_winfsp_download(CommandContext& context) {
    // The page offers the address as well: a browser that does not start is not an error here.
    (void)context.state->open_with_default_program(kWinfspDownloadPage);
    context.call.reply.succeed(nullptr);
}

void apri_pagina_pubblica(CommandContext& context, std::string id, std::string lingua) {
    const auto address = public_page_address(id, lingua);
    if (!address) {
        context.call.reply.fail(
            app::i18n_error("err.pagina_sconosciuta", {}, "Pagina non riconosciuta."));
        return;
    }
    // Unlike in open_winfsp_download, a program that does not start is an error here, and the
    // opener's reason goes into the text.
    if (auto opened = context.state->open_with_default_program(*address); !opened) {
        context.call.reply.fail(app::session_expired_error(opened.error()));
        return;
    }
    context.call.reply.succeed(nullptr);
}

void licenze_terze_parti(CommandContext& context) {
    context.call.reply.succeed(third_party_licences());
}

}  // namespace

void add_information_commands(CommandTable& table) {
    table.add(sync_command<info_app>("info_app"));
    table.add(sync_command<app_version>("app_version"));
    table.add(sync_command<capacita>("capacita"));
    table.add(sync_command<winfsp_installed>("winfsp_installed"));
    table.add(sync_command<open_winfsp_download>("open_winfsp_download"));
    // Both arguments are text: swapped, they would still compile, and the language would be looked
    // up as a page id.
    table.add(sync_command<apri_pagina_pubblica>("apri_pagina_pubblica", Arg<Text>{"id"},
                                                 Arg<Text>{"lingua"}));
    table.add(sync_command<licenze_terze_parti>("licenze_terze_parti"));
}

}  // namespace velmora::commands
