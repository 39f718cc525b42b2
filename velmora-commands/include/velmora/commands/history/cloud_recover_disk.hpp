#pragma once
// cloud_recover_disk (name, at): makes a kept version of a closed cloud disk's state record its
// current state again, byte for byte as the store kept it, and removes the disk's journal, so
// the next opening reads exactly that version. The catalog, the key material and the local
// folders are not touched, and the snapshot counter is the version's own: numbers given after
// it may be given again.
//
// In order, each refusal changing nothing:
//   1. the disk mounted in the cloud space (its entry in the mounted-disks table, with or
//      without a drive): "err.smonta_prima.ripristina", before any lock or store request. A
//      disk of that name mounted in the local space, or a view of it, does not count;
//   2. the disk's own lock, then the table looked at again (a mount may have finished while
//      the command waited), then the session mutex, held to the answer: always in this order,
//      the one a publication of the disk takes them in;
//   3. the cloud disk found (cloud_disk_lookup.hpp): "err.cloud.non_connesso", the catalog's
//      text, "disco non trovato";
//   4. changes of the disk kept only here (a "state" or "unpublished" in its local state
//      folder), which the next opening would lay over the restored state:
//      "err.ripristina.modifiche_locali";
//   5. the version read from the primary store (get_at), then opened and decoded under the
//      disk's state key: the store's or the engine's text;
//   6. when the current state record opens, a version placing a chunk that state no longer
//      places at the same fragments (freed or moved since) would leave files unreadable:
//      "err.ripristina.dati_liberati". Without a readable current state the version is taken
//      unchecked, since that is the case recovery exists for.
// Then the removal of the disk's state witness (state/state_witness.hpp), whose failure answers
// the store's text, the put of the version's bytes (its failure changes nothing more), the same
// bytes put in the space's mirror store with its journal removed (a mirror that refuses the put
// loses its copy instead), and the removal of the journal, tried a second time when it fails.
// When both removals fail the answer is the store's text: the state is restored already, and
// calling again finishes the job.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

[[nodiscard]] CommandRow cloud_recover_disk_row();

}  // namespace velmora::commands
