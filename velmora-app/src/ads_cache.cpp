/*
 * Keeps the last stored manifest in a single entry and answers only the reader it was stored for;
 * the mutex guards that entry for lookups and stores alike.
 */
#include <velmora/app/ads_cache.hpp>

namespace velmora::app {

bool AdsCache::belongs_to(const Entry& entry, const AdsReader& reader) {
    if (!entry.signed_in) return reader == nullptr;
    // The owner is held weakly: once that reader is gone lock() gives null, and the null test
    // keeps a signed-out caller from matching it.
    return reader != nullptr && entry.owner.lock() == reader;
}

std::optional<AdsManifest> AdsCache::fresh(const AdsReader& reader,
                                           std::chrono::steady_clock::time_point now) const {
    const std::lock_guard lock(mutex_);
    if (!entry_ || !belongs_to(*entry_, reader)) return std::nullopt;
    // With a ttl of 60 seconds the entry is served at 59 and refused at exactly 60.
    if (now - entry_->fetched_at >= entry_->ttl) return std::nullopt;
    return entry_->result;
}

// Ignores the entry's age, so creatives still resolve after fresh() has begun to refuse it.
std::optional<std::string> AdsCache::target_of(const AdsReader& reader,
                                               std::string_view creative_id) const {
    const std::lock_guard lock(mutex_);
    if (!entry_ || !belongs_to(*entry_, reader)) return std::nullopt;
    for (const AdSlot& slot : entry_->result.slots)
        for (const AdCreative& creative : slot.creatives)
            if (creative.id == creative_id) return creative.target_url;
    return std::nullopt;
}

void AdsCache::store(const AdsReader& reader, std::chrono::steady_clock::time_point fetched_at,
                     std::chrono::seconds ttl, AdsManifest result) {
    Entry entry{fetched_at, ttl, std::move(result), reader != nullptr, reader};
    const std::lock_guard lock(mutex_);
    entry_ = std::move(entry);
}

}  // namespace velmora::app
