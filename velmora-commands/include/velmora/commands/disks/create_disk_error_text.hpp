#pragma once
// create_disk_error_text: the plain text a user reads for a disk creation that failed, chosen
// by the failure, the first that matches deciding:
//   - a storage failure of the offline kind (the storage or the account service cannot be
//     reached): the unreachable-server text saying no disk was created;
//   - DiskExists: the space's catalog is read; when a disk of exactly `name` lies in the disk
//     trash (and is not being purged), the text naming it between « and » and pointing to the
//     disk trash; otherwise, and when the catalog cannot be read, "Esiste già un disco con
//     questo nome.";
//   - any other failure: the CoreError's display text.
// It refuses nothing itself and changes nothing; the catalog is read in the calling task and
// the space must outlive it.

#include <string>
#include <string_view>
#include <velmora/engine/space.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::string> create_disk_error_text(state::CoreError error,
                                                       const engine::Space& space,
                                                       std::string name);

}  // namespace velmora::commands
