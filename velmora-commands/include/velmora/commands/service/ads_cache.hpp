#pragma once
// AdsCache: the promotions last fetched (AdsManifest, account_records.hpp), when and for how
// long they hold, and who fetched them: the signed-in session's token, or nobody when signed
// out. For any other reader it counts as empty, so one user's promotions never reach the next
// one who signs in. It is replaced whole, never edited; one process instance serves the commands
// (process_ads_cache).
//
// fresh: the result while it is younger than its time-to-live, for its own reader.
// target_of: the "target_url" of the first creative of that id in slot order, of any age, for
// its own reader; none when empty, another reader's, unknown or without a target.
// clear: empties it (tests begin from an empty cache).
//
// Threads: any thread; one plain mutex, held only to read or replace the entry.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <velmora/commands/records/account_records.hpp>
#include <velmora/crypto/locked_text.hpp>

namespace velmora::commands {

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
    void clear();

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

[[nodiscard]] AdsCache& process_ads_cache();

}  // namespace velmora::commands
