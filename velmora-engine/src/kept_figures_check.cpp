#include <boost/asio/experimental/awaitable_operators.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/kept_figures_check.hpp>
#include <velmora/state/disk_object_keys.hpp>

namespace velmora::engine {
namespace {

using StoredRecord = storage::Result<std::vector<std::uint8_t>>;

Task<StoredRecord> read_record(std::shared_ptr<storage::BlobStore> store, std::string key) {
    co_return co_await store->get(key);
}

bool is_absent(const StoredRecord& record) {
    return !record && record.error().kind == storage::StorageErrorKind::NotFound;
}

// Whether the stored state's bytes are the stamp's. A tag read before bytes that match goes
// into the space's table.
Task<bool> state_bytes_match(std::shared_ptr<storage::BlobStore> store,
                             state::KeptDiskFigures& table, const DiskId& disk,
                             const state::StoredStateStamp& stamp,
                             std::optional<storage::VersionTag> tag) {
    const auto sealed = co_await store->get(state::state_object_key(disk));
    if (!sealed || crypto::content_hash(*sealed) != stamp.state_hash) co_return false;
    if (tag) table.keep_state_tag(disk, stamp, *tag);
    co_return true;
}

// Whether the store holds the stamp's state and no journal entry past it. The state is known by
// its tag where the store gives one equal to the stamp's; else, on a store that never gives
// tags, by the stamp's witness still in the store; else by its bytes, whose match teaches the
// table the tag. The entry is read beside the witness or the bytes.
Task<bool> store_holds(std::shared_ptr<storage::BlobStore> store, state::KeptDiskFigures& table,
                       const DiskId& disk, const state::StoredStateStamp& stamp) {
    using namespace boost::asio::experimental::awaitable_operators;
    const std::string next_key = state::journal_object_key(disk, stamp.journal_counter);
    const auto asked = co_await store->version_tag(state::state_object_key(disk));
    const std::optional<storage::VersionTag> tag = asked.value_or(std::nullopt);
    if (tag && tag == stamp.state_tag) co_return is_absent(co_await store->get(next_key));
    if (stamp.witness_hash && !store->gives_version_tags()) {
        const auto [witness, next] = co_await (read_record(store, state::state_witness_key(disk)) &&
                                               read_record(store, next_key));
        if (!is_absent(next)) co_return false;
        if (witness && crypto::content_hash(*witness) == *stamp.witness_hash) co_return true;
        co_return co_await state_bytes_match(store, table, disk, stamp, tag);
    }
    const auto [matches, next] = co_await (state_bytes_match(store, table, disk, stamp, tag) &&
                                           read_record(store, next_key));
    co_return is_absent(next) && matches;
}

}  // namespace

Task<std::optional<state::DiskFigures>> checked_kept_figures(const Space& space,
                                                             const state::DiskEntry& entry) {
    auto kept = space.kept_figures()->find(entry.id);
    if (!kept) co_return std::nullopt;
    const auto [data, parity] = entry_redundancy(space, entry);
    if (kept->figures.data_count != data || kept->figures.parity_count != parity)
        co_return std::nullopt;
    const bool current = co_await store_holds(space.disk_record_store(entry.mode),
                                              *space.kept_figures(), entry.id, kept->stamp);
    if (!current) co_return std::nullopt;
    co_return std::move(kept->figures);
}

}  // namespace velmora::engine
