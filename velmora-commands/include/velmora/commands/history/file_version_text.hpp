#pragma once
// The contents the versions panel compares side by side, as TextPreview records
// (app/command_texts.hpp): {"text": the bytes unchanged, "reason": null}, or text null with
// "too_large" (above 2 MiB) or "binary" (a byte 0, or not well-formed UTF-8).
//
//   live_file_version_text  (name, space, path, node) one kept version of the file;
//   live_file_current_text  (name, space, path) the content the disk stores for the file:
//                           bytes an open handle has not flushed yet are not part of it.
//
// The disk is taken from the mounted-disks table under exactly (space, name), else "Monta il
// disco per vedere le versioni dei file.". On the blocking pool, the content's size is looked at
// under the disk's fs lock first: above the limit the answer is "too_large" with nothing
// fetched; otherwise the mount's locked wrapper fetches the content (the lock held for the
// whole fetch) and text_preview judges it. Failures: the wrapper's text ("versione del file non
// trovata", "fat: ...", the engine's) or the job's. Nothing is changed and nothing registered.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

[[nodiscard]] CommandRow live_file_version_text_row();
[[nodiscard]] CommandRow live_file_current_text_row();

}  // namespace velmora::commands
