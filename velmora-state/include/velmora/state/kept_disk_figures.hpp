#pragma once
// The figures of a disk's state that its card shows, and the table in which a space keeps them
// for the disks it loaded or stored in this run, so that listing the disks need not load each
// one again. Each kept figure carries the stamp of the stored state it describes: the hash of
// the sealed full state and the next journal entry, the store's version tag of that state when
// it gave one, and the hash of the state witness (state_witness.hpp) that names it when one was
// found or written. The disk's store still holds that state while it holds those bytes (or the
// record still has that tag, or the store still holds that witness) and no entry at that place;
// whoever reads kept figures checks so (engine/kept_figures_check.hpp), since another device,
// or anything else, may have changed it.
//
// Every stored commit keeps the disk's figures. A load keeps its figures only when no commit
// was kept while it ran: `version` is read before the load and handed back with them.
//
// The table is shared by the tasks and threads of a run; each call holds its lock briefly.

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>
#include <velmora/crypto/key_types.hpp>
#include <velmora/state/size_point.hpp>
#include <velmora/storage/version_tag.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

struct OpenDisk;

struct DiskFigures {
    std::uint64_t files = 0;          // reachable from the root
    std::uint64_t folders = 0;        // reachable from the root, the root not counted
    std::uint64_t logical_bytes = 0;  // the sizes of those files
    std::uint64_t chunks = 0;         // placement entries
    std::uint64_t stored_bytes = 0;   // stored_bytes (disk_accounting.hpp)
    std::uint8_t data_count = 0;
    std::uint8_t parity_count = 0;
    std::uint16_t format_version = 0;
    std::vector<SizePoint> size_history;

    bool operator==(const DiskFigures&) const = default;
};

struct StoredStateStamp {
    crypto::Digest state_hash{};        // content_hash of the sealed full state
    std::uint64_t journal_counter = 0;  // the first journal entry it does not hold
    // The state record's tag, taken before its bytes were read or right after they were written.
    std::optional<storage::VersionTag> state_tag;
    // content_hash of the state witness found or written beside that state, if any.
    std::optional<crypto::Digest> witness_hash;

    bool operator==(const StoredStateStamp&) const = default;
};

struct KeptFigures {
    DiskFigures figures;
    StoredStateStamp stamp;
};

// Reads the kept counts of the file and placement tables; no walk.
[[nodiscard]] DiskFigures disk_figures(const OpenDisk& disk);
[[nodiscard]] StoredStateStamp stored_state_stamp(const OpenDisk& disk);

// After a stored commit of a disk that has a table.
void keep_committed_figures(const OpenDisk& disk);

class KeptDiskFigures {
  public:
    [[nodiscard]] std::optional<KeptFigures> find(const DiskId& disk) const;
    // Changes whenever a commit's figures are kept.
    [[nodiscard]] std::uint64_t version(const DiskId& disk) const;
    void keep_committed(const DiskId& disk, KeptFigures kept);
    // After a load that began at `version`; nothing when a commit was kept since.
    void keep_loaded(const DiskId& disk, KeptFigures kept, std::uint64_t version);
    // After the state's bytes showed the store still holds the state of `stamp`: the tag read
    // before them checks the next lists. Nothing when other figures were kept since.
    void keep_state_tag(const DiskId& disk, const StoredStateStamp& stamp, storage::VersionTag tag);

  private:
    struct Entry {
        KeptFigures kept;
        std::uint64_t version = 0;
    };
    mutable std::mutex mutex_;
    std::unordered_map<DiskId, Entry> entries_;
};

}  // namespace velmora::state
