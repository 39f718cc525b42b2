#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/storage/erasure.hpp>
#include <velmora/storage/fragment_transfer.hpp>

#include "transfer_set.hpp"

namespace velmora::storage {

namespace {

using BackendHandle = std::shared_ptr<StorageBackend>;
using Clock = std::chrono::steady_clock;
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

struct RankedBackend {
    BackendHandle backend;
    std::uint64_t free_space = 0;
    std::uint64_t score = 0;
};

// total - used when the quota reports both; otherwise, or when the call fails, unlimited.
// The `free` field does not take part in the ranking.
std::uint64_t ranking_free_space(const Result<QuotaInfo>& quota) {
    if (!quota || !quota->used || !quota->total) return std::numeric_limits<std::uint64_t>::max();
    return *quota->total > *quota->used ? *quota->total - *quota->used : 0;
}

// The free space the ranking last read of each back end, by the back end's identity: a burst
// of small chunks asks each quota once, not once a chunk. Entries of back ends gone are dropped
// as new ones come.
class FreeSpaceReadings {
  public:
    std::optional<std::uint64_t> recent(const BackendHandle& backend, Clock::time_point now) {
        const std::lock_guard lock(mutex_);
        const auto found = readings_.find(backend);
        if (found == readings_.end() || now - found->second.at >= kRankingQuotaReuse) {
            return std::nullopt;
        }
        return found->second.free_space;
    }

    void keep(const BackendHandle& backend, std::uint64_t free_space, Clock::time_point now) {
        const std::lock_guard lock(mutex_);
        std::erase_if(readings_, [](const auto& entry) { return entry.first.expired(); });
        readings_.insert_or_assign(backend, Reading{free_space, now});
    }

  private:
    struct Reading {
        std::uint64_t free_space = 0;
        Clock::time_point at;
    };

    std::mutex mutex_;
    std::map<std::weak_ptr<StorageBackend>, Reading, std::owner_less<>>
        readings_;  // guarded by mutex_
};

FreeSpaceReadings& free_space_readings() {
    static FreeSpaceReadings readings;
    return readings;
}

Task<std::uint64_t> free_space_for_ranking(const BackendHandle& backend) {
    const auto now = Clock::now();
    if (const auto recent = free_space_readings().recent(backend, now)) co_return *recent;
    const Result<QuotaInfo> quota = co_await backend->quota();
    const std::uint64_t free_space = ranking_free_space(quota);
    free_space_readings().keep(backend, free_space, now);
    co_return free_space;
}

// The back ends in upload order for this chunk. Quotas are asked one after another.
Task<std::vector<BackendHandle>> rank_backends(const std::vector<BackendHandle>& backends,
                                               const Hash& chunk_id) {
    if (backends.size() == 1) co_return backends;
    std::vector<RankedBackend> ranked;
    for (const BackendHandle& backend : backends) {
        const std::uint64_t free_space = co_await free_space_for_ranking(backend);
        ranked.push_back({backend, free_space, placement_score(chunk_id.bytes, backend->id())});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (a.free_space != b.free_space) return a.free_space > b.free_space;
        return a.score < b.score;
    });
    std::vector<BackendHandle> order;
    for (RankedBackend& entry : ranked) order.push_back(std::move(entry.backend));
    co_return order;
}

// A chunk's fragments, borrowed from the ciphertext they were cut from where they can be.
struct HeldFragments {
    SharedBytes ciphertext;
    BorrowingFragments encoded;
};

// Holds the fragment it stores, the one at `position`: it may outlive the call that started it.
Task<Result<std::optional<std::string>>> upload_fragment(BackendHandle backend, std::string key,
                                                         std::shared_ptr<const HeldFragments> held,
                                                         std::size_t position) {
    co_return co_await backend->put_returning_id(key, held->encoded.fragments[position].bytes);
}

SharedBytes shared_copy(std::span<const std::uint8_t> bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
}

}  // namespace

std::uint64_t placement_score(std::span<const std::uint8_t, 32> key, std::string_view name) {
    std::vector<std::uint8_t> input(key.begin(), key.end());
    input.insert(input.end(), name.begin(), name.end());
    const crypto::Digest digest = crypto::content_hash(input);
    std::uint64_t score = 0;
    for (int i = 7; i >= 0; --i) score = (score << 8) | digest[static_cast<std::size_t>(i)];
    return score;
}

bool is_fragment_object_key(std::string_view key) {
    constexpr std::string_view kDisks = "disks/";
    constexpr std::string_view kObjects = "/obj/";
    constexpr std::size_t kIdLength = 32;
    auto lower_hex_id = [](std::string_view text) {
        return text.size() == kIdLength && std::ranges::all_of(text, [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
               });
    };
    if (!key.starts_with(kDisks)) return false;
    key.remove_prefix(kDisks.size());
    return key.size() == 2 * kIdLength + kObjects.size() &&
           lower_hex_id(key.substr(0, kIdLength)) &&
           key.substr(kIdLength, kObjects.size()) == kObjects &&
           lower_hex_id(key.substr(kIdLength + kObjects.size()));
}

Task<Result<PlacementEntry>> put_chunk_fragments(const UploadTarget& target,
                                                 std::string_view disk_id,
                                                 std::span<const std::uint8_t> ciphertext,
                                                 const Hash& chunk_id) {
    co_return co_await put_chunk_fragments_reporting(target, disk_id, shared_copy(ciphertext),
                                                     chunk_id, {});
}

Task<Result<PlacementEntry>> put_chunk_fragments(const UploadTarget& target,
                                                 std::string_view disk_id, SharedBytes ciphertext,
                                                 const Hash& chunk_id) {
    co_return co_await put_chunk_fragments_reporting(target, disk_id, std::move(ciphertext),
                                                     chunk_id, {});
}

Task<Result<PlacementEntry>> put_chunk_fragments_reporting(const UploadTarget& target,
                                                           std::string_view disk_id,
                                                           std::span<const std::uint8_t> ciphertext,
                                                           const Hash& chunk_id,
                                                           FragmentKeySink before_upload) {
    co_return co_await put_chunk_fragments_reporting(target, disk_id, shared_copy(ciphertext),
                                                     chunk_id, std::move(before_upload));
}

Task<Result<PlacementEntry>> put_chunk_fragments_reporting(const UploadTarget& target,
                                                           std::string_view disk_id,
                                                           SharedBytes ciphertext,
                                                           const Hash& chunk_id,
                                                           FragmentKeySink before_upload) {
    if (target.backends.empty()) co_return std::unexpected(StorageError::invalid_input());
    Result<BorrowingFragments> encoded =
        erasure_encode_borrowing(*ciphertext, target.data, target.parity);
    if (!encoded) co_return std::unexpected(std::move(encoded.error()));
    const std::uint64_t ciphertext_size = ciphertext->size();
    const auto held = std::make_shared<const HeldFragments>(
        HeldFragments{std::move(ciphertext), std::move(*encoded)});
    const std::vector<FragmentView>& fragments = held->encoded.fragments;
    const std::vector<BackendHandle> ranking = co_await rank_backends(target.backends, chunk_id);

    std::vector<FragmentLoc> locations;
    locations.reserve(fragments.size());
    TransferSet<std::optional<std::string>> uploads(co_await boost::asio::this_coro::executor,
                                                    fragments.size());
    const std::vector<std::string> object_ids = crypto::random_ids_hex(fragments.size());
    for (const FragmentView& fragment : fragments) {
        const std::size_t position = locations.size();
        const BackendHandle& backend = ranking[fragment.index % ranking.size()];
        FragmentLoc& location = locations.emplace_back();
        location.index = fragment.index;
        location.backend = backend->id();
        location.object_key = fmt::format("disks/{}/obj/{}", disk_id, object_ids[position]);
        location.frag_hash.bytes = crypto::content_hash(fragment.bytes);
        if (before_upload) before_upload(backend, location.object_key);
        uploads.start(position, upload_fragment(backend, location.object_key, held, position));
    }
    while (uploads.pending() > 0) {
        auto [position, stored] = co_await uploads.next_finished();
        if (!stored) co_return std::unexpected(std::move(stored.error()));
        locations[position].locator = std::move(*stored);
    }
    std::sort(locations.begin(), locations.end(),
              [](const auto& a, const auto& b) { return a.index < b.index; });
    co_return PlacementEntry{{target.data, target.parity}, ciphertext_size, std::move(locations)};
}

}  // namespace velmora::storage
