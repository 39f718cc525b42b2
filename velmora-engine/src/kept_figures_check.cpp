#include <velmora/crypto/hashing.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/kept_figures_check.hpp>
#include <velmora/state/disk_object_keys.hpp>

namespace velmora::engine {
namespace {

// Whether the state record is the stamp's: by its tag where the store gives one equal to the
// stamp's, else by its bytes. A tag read before bytes that match goes into the space's table.
Task<bool> state_is_the_stamps(storage::BlobStore& store, state::KeptDiskFigures& table,
                               const DiskId& disk, const state::StoredStateStamp& stamp) {
    const std::string state_key = state::state_object_key(disk);
    const auto asked = co_await store.version_tag(state_key);
    const std::optional<storage::VersionTag> tag = asked.value_or(std::nullopt);
    if (tag && tag == stamp.state_tag) co_return true;
    const auto sealed = co_await store.get(state_key);
    if (!sealed || crypto::content_hash(*sealed) != stamp.state_hash) co_return false;
    if (tag) table.keep_state_tag(disk, stamp, *tag);
    co_return true;
}

Task<bool> store_holds(storage::BlobStore& store, state::KeptDiskFigures& table, const DiskId& disk,
                       const state::StoredStateStamp& stamp) {
    if (!co_await state_is_the_stamps(store, table, disk, stamp)) co_return false;
    const std::string next_key = state::journal_object_key(disk, stamp.journal_counter);
    const auto next = co_await store.get(next_key);
    co_return !next && next.error().kind == storage::StorageErrorKind::NotFound;
}

}  // namespace

Task<std::optional<state::DiskFigures>> checked_kept_figures(const Space& space,
                                                             const state::DiskEntry& entry) {
    auto kept = space.kept_figures()->find(entry.id);
    if (!kept) co_return std::nullopt;
    const auto [data, parity] = entry_redundancy(space, entry);
    if (kept->figures.data_count != data || kept->figures.parity_count != parity)
        co_return std::nullopt;
    const auto store = space.disk_record_store(entry.mode);
    const bool current = co_await store_holds(*store, *space.kept_figures(), entry.id, kept->stamp);
    if (!current) co_return std::nullopt;
    co_return std::move(kept->figures);
}

}  // namespace velmora::engine
