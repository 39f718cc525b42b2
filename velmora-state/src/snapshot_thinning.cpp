/*
 * Thins the automatic snapshots in a list, keeping fewer the older they are, and leaves the other
 * records alone. The public call copies seq and creation time out of the automatic records, picks
 * the seqs to drop from that copy, then erases the matching records in place and returns how many
 * went. Age places a snapshot in a band, and the band sets the period within which one snapshot
 * stays.
 */
#include <algorithm>
#include <functional>
#include <ranges>
#include <set>
#include <unordered_set>
#include <utility>
#include <velmora/state/snapshot_thinning.hpp>

namespace velmora::state {

namespace {

constexpr std::uint64_t kHour = 3600;
constexpr std::uint64_t kDay = 86400;
constexpr std::uint64_t kWeek = 604800;

enum class Band { KeepAll, Hourly, Daily, Weekly, Expired };

// Upper limits are exclusive: an age equal to `keep_all_age` is already past that band. A limit no
// larger than the one before it leaves its band empty.
Band band_of(std::uint64_t age, const AutoSnapshotRetention& retention) {
    if (age < retention.keep_all_age) {
        return Band::KeepAll;
    }
    if (age < retention.hourly_age) {
        return Band::Hourly;
    }
    if (age < retention.daily_age) {
        return Band::Daily;
    }
    if (age < retention.weekly_age) {
        return Band::Weekly;
    }
    return Band::Expired;
}

// One snapshot per bucket is kept: its band and the period of that band it was created in.
using Bucket = std::pair<Band, std::uint64_t>;

// Periods are fixed spans of `created_at`, not of age: 7200 and 10799 share hour 2, while 10800
// opens hour 3.
Bucket bucket_of(Band band, std::uint64_t created_at) {
    switch (band) {
        case Band::Hourly:
            return {band, created_at / kHour};
        case Band::Daily:
            return {band, created_at / kDay};
        default:
            return {band, created_at / kWeek};
    }
}

struct AutoSnapshot {
    std::uint64_t seq;
    std::uint64_t created_at;
};

std::unordered_set<std::uint64_t> seqs_to_remove(std::vector<AutoSnapshot> autos, std::uint64_t now,
                                                 const AutoSnapshotRetention& retention) {
    std::unordered_set<std::uint64_t> removed;
    if (autos.size() < 2) {
        return removed;
    }
    // Newest first, so the first snapshot to claim a bucket is the newest in it.
    std::ranges::stable_sort(autos, std::greater{}, &AutoSnapshot::created_at);
    std::set<Bucket> claimed;
    // The newest is kept whatever its age, and claims no bucket.
    for (const AutoSnapshot& snapshot : autos | std::views::drop(1)) {
        // A creation time after `now` counts as age 0; the unsigned subtraction would wrap to a
        // huge age.
        const std::uint64_t age = snapshot.created_at > now ? 0 : now - snapshot.created_at;
        const Band band = band_of(age, retention);
        if (band == Band::Expired ||
            (band != Band::KeepAll &&
             !claimed.insert(bucket_of(band, snapshot.created_at)).second)) {
            removed.insert(snapshot.seq);
        }
    }
    return removed;
}

}  // namespace

std::size_t thin_auto_snapshots(std::vector<SnapshotRecord>& snapshots, std::uint64_t now,
                                const AutoSnapshotRetention& retention) {
    std::vector<AutoSnapshot> autos;
    for (const SnapshotRecord& record : snapshots) {
        if (record.automatic) {
            autos.push_back({record.seq, record.created_at});
        }
    }
    const auto removed = seqs_to_remove(std::move(autos), now, retention);
    return std::erase_if(snapshots, [&](const SnapshotRecord& record) {
        return record.automatic && removed.contains(record.seq);
    });
}

}  // namespace velmora::state
