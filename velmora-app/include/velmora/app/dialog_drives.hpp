#pragma once
// The drives the file dialogs offer as places: every disk and view mounted on a drive letter,
// labelled with the disk's name and the letter ("Foto (Z:)"), at the folder the letter is seen
// at, in letter order. Background sessions (no letter) are left out. Safe from any thread.

#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/desktop/save_dialog.hpp>

namespace velmora::app {

[[nodiscard]] std::vector<desktop::DialogDrive> dialog_drives(AppState& state);

}  // namespace velmora::app
