#pragma once
// The kept versions of a cloud disk's state record, as the account service's store keeps them:
//
//   cloud_disk_versions         (name) the versions as [{"at": N}, ...], in the store's order,
//                               neither sorted nor filtered; [] from a store that keeps none;
//   cloud_disk_version_summary  (name, at) the change summary sealed inside that version
//                               (VersionSummary), or null when it holds none.
//
// Both work on the cloud space whatever page the call came from, on the first catalog entry of
// the name (deleted ones included, cloud_disk_lookup.hpp), under the session mutex from the
// lookup to the answer. The records are read from the space's primary store only; the summary
// opens the version under the disk's state key and reads it with its container's layout.
// Nothing is written, no disk opened and no operation registered.
//
// Failures: "err.cloud.non_connesso"; otherwise the engine's display text as it stands (the
// catalog's, "disco non trovato", the store's as "storage: ..." such as the refusal of a store
// without history, the key material's, the opening's or decoding's).

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

[[nodiscard]] CommandRow cloud_disk_versions_row();
[[nodiscard]] CommandRow cloud_disk_version_summary_row();

}  // namespace velmora::commands
