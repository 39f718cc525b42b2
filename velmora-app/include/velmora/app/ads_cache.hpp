#pragma once
// AdsCache: the promotions last fetched (AdsManifest, ad_records.hpp), when and for how long
// they hold, and who fetched them: the signed-in session's token, or nobody when signed out. For
// any other reader it counts as empty, so one user's promotions never reach the next one who
// signs in. It is replaced whole, never edited; the application state holds the one its commands
// use (AppState::ads_cache), empty when the state is made.
//
// fresh: the result while it is younger than its time-to-live, for its own reader.
// target_of: the "target_url" of the first creative of that id in slot order, of any age, for
// its own reader; none when empty, another reader's, unknown or without a target.
//
// Threads: any thread; one plain mutex, held only to read or replace the entry.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <velmora/app/ad_records.hpp>
#include <velmora/crypto/locked_text.hpp>

namespace velmora::app {

// Who asks: the signed-in client's token, null when signed out.
using AdsReader = std::shared_ptr<const crypto::LockedText>;

class AdsCache {
  public:
    [[nodiscard]] std::optional<AdsManifest> fresh(const AdsReader& reader,
                                                   std::chrono::steady_clock::time_point now) const;
    [[nodiscard]] std::optional<std::string> target_of(const AdsReader& reader,
                                                       std::string_view creative_id) const;
    void store(const AdsReader& reader, std::chrono::steady_clock::time_point fetched_at,
               std::chrono::seconds ttl, AdsManifest result);

  private:
    struct Entry {
        std::chrono::steady_clock::time_point fetched_at;
        std::chrono::seconds ttl{0};
        AdsManifest result;
        bool signed_in = false;
        std::weak_ptr<const crypto::LockedText> owner;  // kept without holding the token alive
    };
    [[nodiscard]] static bool belongs_to(const Entry& entry, const AdsReader& reader);

    mutable std::mutex mutex_;
    std::optional<Entry> entry_;  // guarded by mutex_
};

}  // namespace velmora::app
