/*
 * Rebuilds the fragments of an erasure-coded chunk that the back ends no longer list.
 * FragmentPresence::of turns the object listings into one flag per fragment of a placement entry.
 * restore_absent_fragments takes those flags, reads the chunk from the fragments that are present,
 * encodes it again and stores the absent ones under new keys. The disk is const throughout, so the
 * repaired entry goes back to the caller, who has to record it.
 */
#include <fmt/format.h>

#include <algorithm>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/fragment_repair.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/storage/backend_router.hpp>
#include <velmora/storage/erasure.hpp>
#include <velmora/storage/fragment_transfer.hpp>

namespace velmora::engine {

namespace {

using BackendHandle = std::shared_ptr<storage::StorageBackend>;

// The position in the disk's back ends of the one the recorded id resolves to, if any.
std::optional<std::size_t> backend_position(const state::OpenDisk& disk,
                                            const std::string& recorded_id) {
    const BackendHandle backend =
        storage::resolve_backend_with_fallback(disk.backends, recorded_id);
    // Object listings are kept by position in disk.backends, so the resolved handle has to be
    // turned into an index.
    const auto found = std::ranges::find(disk.backends, backend);
    if (!backend || found == disk.backends.end()) return std::nullopt;
    return static_cast<std::size_t>(found - disk.backends.begin());
}

// A recorded id that resolves to nothing falls back to the fragment's index modulo the number of
// back ends: index 4 on three back ends goes to position 1. The list must not be empty, which
// restore_absent_fragments checks beforehand.
const BackendHandle& destination(const state::OpenDisk& disk,
                                 const storage::FragmentLoc& fragment) {
    const std::optional<std::size_t> position = backend_position(disk, fragment.backend);
    return disk.backends[position.value_or(fragment.index % disk.backends.size())];
}

// `present` needs one flag for each fragment of the entry, in the same order, as
// FragmentPresence::of returns them.
storage::PlacementEntry present_only(const storage::PlacementEntry& entry,
                                     const std::vector<bool>& present) {
    storage::PlacementEntry readable{entry.ec, entry.ct_len, {}};
    for (std::size_t i = 0; i < entry.fragments.size(); ++i) {
        if (present[i]) readable.fragments.push_back(entry.fragments[i]);
    }
    return readable;
}

}  // namespace

std::vector<bool> FragmentPresence::of(const storage::PlacementEntry& entry) {
    std::vector<bool> present;
    present.reserve(entry.fragments.size());
    for (const storage::FragmentLoc& fragment : entry.fragments) {
        // Each recorded id is resolved once and remembered across calls, including an id that
        // resolves to no back end.
        auto found = positions_.find(fragment.backend);
        if (found == positions_.end()) {
            found = positions_.emplace(fragment.backend, backend_position(disk_, fragment.backend))
                        .first;
        }
        const std::optional<std::size_t> position = found->second;
        // A fragment whose back end is unknown, or has no listing at its position, counts as
        // absent.
        present.push_back(position && *position < objects_.by_backend.size() &&
                          objects_.by_backend[*position].contains(fragment.object_key));
    }
    return present;
}

Task<std::expected<std::optional<storage::PlacementEntry>, state::CoreError>>
restore_absent_fragments(const state::OpenDisk& disk, const storage::PlacementEntry& entry,
                         const std::vector<bool>& present) {
    const auto [data, parity] = entry.ec;
    // The code needs `data` fragments to rebuild a chunk: with 4 data and 2 parity, four present
    // are enough and three are not. An empty result means that the chunk could not be rebuilt,
    // while an error means that a storage refused a write.
    if (std::ranges::count(present, true) < data || disk.backends.empty()) co_return std::nullopt;
    const auto ciphertext =
        co_await storage::get_chunk_fragments(disk.backends, present_only(entry, present));
    if (!ciphertext) co_return std::nullopt;
    const auto encoded = storage::erasure_encode(*ciphertext, data, parity);
    if (!encoded) co_return std::nullopt;

    storage::PlacementEntry repaired = entry;
    const std::string disk_id = state::disk_id_text(disk.disk_id);
    for (std::size_t i = 0; i < repaired.fragments.size(); ++i) {
        if (present[i]) continue;
        storage::FragmentLoc& fragment = repaired.fragments[i];
        if (fragment.index >= encoded->size()) co_return std::nullopt;
        const std::vector<std::uint8_t>& bytes = (*encoded)[fragment.index].bytes;
        // The entry keeps its recorded frag_hash, so only bytes that match it may be stored in the
        // fragment's place.
        if (crypto::content_hash(bytes) != fragment.frag_hash.bytes) co_return std::nullopt;
        const BackendHandle& backend = destination(disk, fragment);
        std::string key = fmt::format("disks/{}/obj/{}", disk_id, crypto::random_ids_hex(1).at(0));
        auto stored = co_await backend->put_returning_id(key, bytes);
        if (!stored) co_return std::unexpected(state::CoreError::from_storage(stored.error()));
        // The id comes from the back end that took the bytes, since the fallback may have picked
        // another than the recorded one.
        fragment.backend = backend->id();
        fragment.object_key = std::move(key);
        fragment.locator = std::move(*stored);
    }
    co_return repaired;
}

}  // namespace velmora::engine
