#pragma once
// The synchronous commands that tell the page about the program and open its outside pages:
//   "info_app": AppInfo {versione kVersion, commit of the build, beta true}.
//   "app_version": kVersion.
//   "capacita": Capabilities of this build {cloud_velmora false, beta true, diagnostica false}.
//   "winfsp_installed": whether drives can be started.
//   "open_winfsp_download": the WinFsp release page opened in the browser; null even when the
//     browser cannot start.
//   "apri_pagina_pubblica" (id, lingua): a public page ("website", "release_notes", "support",
//     "licenses", "terms" or "privacy", matched exactly) opened under the website's base
//     address, at its English path ("/en", "/en/changelog" ...) when `lingua` is exactly "en",
//     else at its Italian one ("", "/changelog" ...). An unknown id answers
//     "err.pagina_sconosciuta"; a browser that cannot start, the session-expired rule over why.
// The addresses are settings of the build (build_settings.hpp).
//   "licenze_terze_parti": the licence texts of the components the program is built from.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

void add_information_commands(CommandTable& table);

}  // namespace velmora::commands
