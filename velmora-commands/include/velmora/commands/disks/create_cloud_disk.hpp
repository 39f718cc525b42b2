#pragma once
// The two ways to create a new, closed disk in the cloud space: create_byo_disk puts its
// fragments on one storage of the user's own (S3, WebDAV or a linked Dropbox, Google Drive or
// OneDrive account), create_velmora_disk on the account service's store with 1 data and 0
// parity fragments. Each disk is Cached unless `ephemeral`. The name is stored exactly as sent,
// its blanks included; only whether it is blank is judged on the trimmed text.
//
// The refusals, checked in this order, the first one that applies answering (user errors,
// app/user_error.hpp):
//   create_byo_disk                         create_velmora_disk
//   "err.disco.nome_vuoto"                  "err.disco.nome_vuoto"
//   "err.disco.nome_caratteri"              "err.disco.nome_caratteri" (typable_disk_name.hpp)
//   "err.ridondanza_non_valida" (data 0)
//   "err.byo.un_provider" (not exactly one storage, or parity not 0)
//   -- the session mutex is taken here and held to the end --
//   "err.oauth.collega_prima_disco" (a provider whose account is not linked in the session)
//   "err.cloud.serve_per_disco"             "err.cloud.serve_per_disco_velmora" (no cloud part)
//   "err.offline.crea"                      "err.offline.crea" (the cloud part is offline)
// Up to here nothing is written. The creation itself (engine::create_disk_entry) fails with
// the text of create_disk_error_text: the disk-trash text naming a trashed disk of that name,
// or "Esiste già un disco con questo nome."; for create_byo_disk, the refusal of the user's
// storage, tried before anything is written (engine::StorageTrial::Required; the user errors of
// storage_refusal_error.hpp); the unreachable-server text when the service cannot be reached;
// or the engine's own text. A name held only by a disk being purged is free.
//
// Holding the session mutex across the catalog read and write keeps two creations in the space
// from interleaving. No operation is registered and no disk lock is taken. A provider's credential
// is copied into the stored description only; it appears in no answer.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/storage_choice/backend_dto.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<void, std::string>> create_byo_disk(
    app::AppState& state, std::string name, std::vector<BackendDto> backends, std::uint8_t data,
    std::uint8_t parity, bool ephemeral);

[[nodiscard]] Task<std::expected<void, std::string>> create_velmora_disk(app::AppState& state,
                                                                         std::string name,
                                                                         bool ephemeral);

// The rows "create_byo_disk" (name, backends, data, parity, ephemeral) and
// "create_velmora_disk" (name, ephemeral); data and parity are integers 0 to 255.
[[nodiscard]] CommandRow create_byo_disk_row();
[[nodiscard]] CommandRow create_velmora_disk_row();

}  // namespace velmora::commands
