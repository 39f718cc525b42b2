#pragma once
// The temporary file an export writes beside its destination (a package's ".velmora-parte", an
// archive's ".zip.part") before renaming it into place. One that a killed or failed export left
// is ours to replace; a file of the user's that happens to bear the name never is. Ours are
// told by the export's mark set on them when created (engine/export_leftovers.hpp), by
// beginning with `own_start` (a package's own header), or by being empty, which loses nothing.
//
// Plain blocking calls on the calling thread.

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace velmora::transfer {

// Before the temporary is created: nothing there, or something that is no plain file (left
// for the creation to refuse, as it never follows a link), passes; a plain file of ours is
// removed; any other plain file refuses with "il file «{name}» accanto alla destinazione non è
// di un'esportazione di Velmora: spostalo o rinominalo, poi riprova", left as it is.
[[nodiscard]] std::expected<void, std::string> clear_export_temporary(
    const std::filesystem::path& temporary, std::span<const unsigned char> own_start = {});

}  // namespace velmora::transfer
