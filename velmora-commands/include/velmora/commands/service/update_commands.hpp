#pragma once
// The update commands. Nothing is ever downloaded or run: the page is only led to the download
// page the account service names.
//
// controlla_aggiornamento (no arguments): asks the service at control_plane_url for its version
// answer (fetch_versione, 5 s) and answers the notice decide_update_notice gives with the
// configuration's "versione_rimandata". Any failure of the request answers update_up_to_date;
// it never fails.
//
// apri_pagina_download (no arguments): asks the service again and opens its "url", trimmed of
// white space, with the desktop's default program (`open`; the address its only argument, no
// shell).
// Failures: the display text of the request's StorageError ("offline: server non
// raggiungibile", "backend: stato 503 Service Unavailable", ...); "err.download.url_non_valido"
// for an address that does not begin with exactly "https://" or is shorter than 8 bytes, with
// nothing started; for a start that failed, "err.sessione.scaduta" while the session is marked
// expired, else the system error of the start's text. Answers null.

#include <expected>
#include <filesystem>
#include <string>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/records/account_records.hpp>
#include <velmora/shell/default_program.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<UpdateNotice> check_for_update(std::filesystem::path config_path);

[[nodiscard]] Task<std::expected<void, std::string>> open_download_page(
    std::filesystem::path config_path, shell::DefaultProgramOpener open);

[[nodiscard]] CommandRow controlla_aggiornamento_row();
[[nodiscard]] CommandRow apri_pagina_download_row();

}  // namespace velmora::commands
