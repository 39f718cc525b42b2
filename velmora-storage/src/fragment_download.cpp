#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <limits>
#include <memory>
#include <velmora/crypto/hashing.hpp>
#include <velmora/storage/erasure.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/log_redaction.hpp>
#include <velmora/storage/storage_diag_sink.hpp>

#include "reused_buffers.hpp"
#include "transfer_set.hpp"

namespace velmora::storage {

namespace {

using Bytes = std::vector<std::uint8_t>;
using BackendHandle = std::shared_ptr<StorageBackend>;

constexpr std::size_t kMaxCauses = 3;

// Far above any sealed chunk: a placement claiming more is damaged, and its slots are not taken.
constexpr std::uint64_t kLargestCiphertext = std::uint64_t{64} << 20;

// One read's fragment slots: room for one fragment per download, each read in place. The
// first slots are kept for the data fragments, each in the slot of its index, so that once they
// are all in, the ciphertext lies whole at the start of the buffer. Shared with the downloads,
// which may outlive the read. A buffer of the fragment reads', left as its last reader left
// it: a slot is only ever looked at over the bytes its download read into it.
class FragmentSlots {
  public:
    FragmentSlots(std::size_t count, std::size_t length)
        : buffer_(fragment_read_buffers().take(count * length)), length_(length) {}

    [[nodiscard]] std::span<std::uint8_t> slot(std::size_t i) const {
        return buffer_.bytes().subspan(i * length_, length_);
    }

    // The first `size` bytes of the slots, in one piece.
    [[nodiscard]] std::span<const std::uint8_t> leading(std::size_t size) const {
        return buffer_.bytes().first(std::min(size, buffer_.bytes().size()));
    }

    [[nodiscard]] std::size_t length() const { return length_; }

  private:
    ReusedBuffers::Lease buffer_;
    std::size_t length_;
};

using SharedSlots = std::shared_ptr<const FragmentSlots>;
using Read = std::span<const std::uint8_t>;

// The length every fragment of the entry has, as erasure_encode cuts them.
std::size_t fragment_length(const PlacementEntry& entry) {
    const std::uint64_t data = entry.ec.first;
    return static_cast<std::size_t>(std::max<std::uint64_t>(1, (entry.ct_len + data - 1) / data));
}

// Successful reads of one chunk's fragments so far, shared with its downloads.
using Arrivals = std::shared_ptr<std::atomic<std::size_t>>;

// A fragment's bytes, read into its slot, or none when `enough` reads had already succeeded as
// the download began: it is abandoned then rather than read. A back end that answers at once
// runs its downloads to their end before the read that started them takes a result, so
// abandoning them there never would save the parity reads. Owns what it reads with: it may
// outlive the call that started it.
Task<Result<std::optional<Read>>> download_fragment(BackendHandle backend, std::string key,
                                                    std::optional<std::string> locator,
                                                    Arrivals arrivals, std::size_t enough,
                                                    SharedSlots slots, std::size_t slot) {
    if (arrivals->load() >= enough) co_return std::nullopt;
    const std::span<std::uint8_t> room = slots->slot(slot);
    Result<std::size_t> read = co_await backend->get_into(key, locator, room);
    if (!read) co_return std::unexpected(std::move(read.error()));
    arrivals->fetch_add(1);
    co_return room.first(*read);
}

std::string joined(const std::vector<std::string>& parts) {
    return fmt::format("{}", fmt::join(parts, " | "));
}

// What one read has gathered: the usable fragments in arrival order (distinct indexes whose
// bytes match their recorded hash, or not hashed yet) and the first causes of unusable ones.
// A read that checks the rebuilt chunk takes fragments unhashed: the check opens the chunk,
// which no damaged fragment passes, so only a rejected rebuild has them hashed.
class Gathering {
  public:
    Gathering(const PlacementEntry& entry, bool hash_on_arrival)
        : entry_(entry), taken_(fragment_count(), false), hash_on_arrival_(hash_on_arrival) {}

    [[nodiscard]] std::uint8_t data() const { return entry_.ec.first; }
    [[nodiscard]] std::size_t usable() const { return usable_.size(); }
    // Usable fragments beyond the first `data`, which the first rebuild does not use.
    [[nodiscard]] std::size_t spare() const {
        return usable() - std::min(usable(), std::size_t{data()});
    }

    void note(std::string cause) {
        if (causes_.size() < kMaxCauses) causes_.push_back(std::move(cause));
    }

    void take(const FragmentLoc& location, const StorageBackend& backend, Result<Read> result) {
        if (!result) {
            revoked_ = revoked_ || result.error().kind == StorageErrorKind::AuthRevoked;
            note(fmt::format("frag{}: {}", location.index, result.error().message()));
            return;
        }
        if (location.index >= fragment_count() || taken_[location.index]) return;
        if (hash_on_arrival_ && !matches_its_hash(location, backend, *result)) return;
        taken_[location.index] = true;
        usable_.push_back({*result, location.index});
        origins_.push_back({&location, &backend});
    }

    // Hashes the fragments taken so far, drops those that do not match, and hashes every later
    // one as it comes. Whether any was dropped.
    bool drop_damaged() {
        hash_on_arrival_ = true;
        bool dropped = false;
        for (std::size_t i = 0; i < usable_.size();) {
            const auto [location, backend] = origins_[i];
            if (matches_its_hash(*location, *backend, usable_[i].bytes)) {
                ++i;
                continue;
            }
            taken_[location->index] = false;
            usable_.erase(usable_.begin() + static_cast<std::ptrdiff_t>(i));
            origins_.erase(origins_.begin() + static_cast<std::ptrdiff_t>(i));
            dropped = true;
        }
        return dropped;
    }

    // The first `data` usable fragments.
    [[nodiscard]] Result<Bytes> rebuild_first() const { return rebuild(0); }

    // Once `data` fragments are in: the ciphertext where it already lies whole, every data
    // fragment read in full into the slot of its index, else none.
    [[nodiscard]] std::optional<Read> ciphertext_in_place(const FragmentSlots& slots) const {
        const auto in_its_slot = [&](const FragmentView& fragment) {
            return fragment.index < data() &&
                   fragment.bytes.data() == slots.slot(fragment.index).data() &&
                   fragment.bytes.size() == slots.length();
        };
        if (std::ranges::count_if(usable_, in_its_slot) < data()) return std::nullopt;
        return slots.leading(entry_.ct_len);
    }

    // The same when no opening follows: the first rebuild, in a buffer of its own.
    [[nodiscard]] Result<Bytes> take_first_rebuild(const FragmentSlots& slots) const {
        if (const auto in_place = ciphertext_in_place(slots)) {
            return Bytes(in_place->begin(), in_place->end());
        }
        return rebuild_first();
    }

    // The spare fragments first, topped up with the first ones in arrival order.
    [[nodiscard]] Result<Bytes> rebuild_with_spares() const { return rebuild(data()); }

    // The read cannot be served: the line, then the error with `rejection` after the causes.
    [[nodiscard]] StorageError unavailable(std::optional<std::string_view> rejection = {}) const {
        std::vector<std::string> parts = causes_;
        if (rejection) parts.emplace_back(*rejection);
        const std::string detail = joined(parts);
        diag_sink_emit(fmt::format("router: lettura fallita k={} got={} — {}", data(), usable(),
                                   redact_for_log(detail)));
        return StorageError::fragments_unavailable(
            usable(), data(),
            parts.empty() ? "nessun frammento tentato (placement senza backend risolvibili)"
                          : detail,
            revoked_);
    }

  private:
    struct Origin {
        const FragmentLoc* location;
        const StorageBackend* backend;
    };

    [[nodiscard]] std::size_t fragment_count() const {
        return std::size_t{entry_.ec.first} + entry_.ec.second;
    }

    bool matches_its_hash(const FragmentLoc& location, const StorageBackend& backend,
                          std::span<const std::uint8_t> bytes) {
        if (crypto::content_hash(bytes) == location.frag_hash.bytes) return true;
        diag_sink_emit(fmt::format("router: frammento {} scartato: hash non corrisponde ({})",
                                   location.index, redact_for_log(backend.id())));
        note(fmt::format("frag{}: hash del frammento non corrisponde", location.index));
        return false;
    }

    // `data` usable fragments taken cyclically from position `first` of the arrival order,
    // borrowed rather than copied.
    [[nodiscard]] Result<Bytes> rebuild(std::size_t first) const {
        std::vector<FragmentView> chosen;
        for (std::size_t i = 0; i < std::min(usable(), std::size_t{data()}); ++i) {
            chosen.push_back(usable_[(first + i) % usable()]);
        }
        return erasure_reconstruct(chosen, entry_.ec.first, entry_.ec.second, entry_.ct_len);
    }

    const PlacementEntry& entry_;
    std::vector<bool> taken_;
    std::vector<FragmentView> usable_;  // within the read's slots
    std::vector<Origin> origins_;       // where each usable fragment came from
    std::vector<std::string> causes_;
    bool hash_on_arrival_;
    bool revoked_ = false;
};

struct Source {
    const FragmentLoc* location;
    BackendHandle backend;
};

// The slot each source's download reads into: the slot of the fragment's index the first time
// an index comes, a slot past the last index for a repeated or unknown one. The last number is
// how many slots there are.
std::vector<std::size_t> slots_of(const std::vector<Source>& sources, const PlacementEntry& entry) {
    const std::size_t fragment_count = std::size_t{entry.ec.first} + entry.ec.second;
    std::vector<bool> claimed(fragment_count, false);
    std::vector<std::size_t> slots;
    std::size_t past_the_indexes = fragment_count;
    for (const Source& source : sources) {
        const std::size_t index = source.location->index;
        if (index < fragment_count && !claimed[index]) {
            claimed[index] = true;
            slots.push_back(index);
        } else {
            slots.push_back(past_the_indexes++);
        }
    }
    slots.push_back(past_the_indexes);
    return slots;
}

bool opens(const Result<Bytes>& rebuilt, const CiphertextOpening& open) {
    return rebuilt && open(*rebuilt);
}

// Whether the first rebuild, once `data` fragments are in, opens. A ciphertext that lies whole
// in the slots is opened where it lies, without a copy: the opening leaves it as it came, for
// the hashing a rejection asks for.
bool first_opens(const Gathering& gathering, const FragmentSlots& slots,
                 const CiphertextOpening& open) {
    if (const auto in_place = gathering.ciphertext_in_place(slots)) return open(*in_place);
    return opens(gathering.rebuild_first(), open);
}

// The ciphertext without `open`; with it, nothing once a rebuild opened.
Task<Result<Bytes>> read_fragments(BackendRegistry registry, const PlacementEntry& entry,
                                   CiphertextOpening open) {
    Gathering gathering(entry, !open);
    std::vector<Source> sources;
    for (const FragmentLoc& location : entry.fragments) {
        if (BackendHandle backend = resolve_backend_with_fallback(registry, location.backend)) {
            sources.push_back({&location, std::move(backend)});
        } else {
            gathering.note(fmt::format("frag{}: backend «{}» non registrato", location.index,
                                       location.backend));
        }
    }
    if (gathering.data() == 0) co_return gathering.rebuild_first();
    if (entry.ct_len > kLargestCiphertext) {
        co_return std::unexpected(StorageError::erasure_coding(
            fmt::format("lunghezza del chunk non plausibile: {} byte", entry.ct_len)));
    }

    TransferSet<std::optional<Read>> downloads(co_await boost::asio::this_coro::executor,
                                               sources.size());
    const std::vector<std::size_t> slot_of = slots_of(sources, entry);
    const auto slots =
        std::make_shared<const FragmentSlots>(slot_of.back(), fragment_length(entry));
    const auto arrivals = std::make_shared<std::atomic<std::size_t>>(0);
    auto start = [&](std::size_t i, std::size_t enough) {
        const FragmentLoc& location = *sources[i].location;
        downloads.start(i, download_fragment(sources[i].backend, location.object_key,
                                             location.locator, arrivals, enough, slots,
                                             slot_of[i]));
    };
    for (std::size_t i = 0; i < sources.size(); ++i) start(i, gathering.data());
    // Downloads abandoned for the reads that came first, started again to their end once one
    // of those reads is found unusable (damaged, or a repeated index) or nothing else is left.
    std::vector<std::size_t> abandoned;
    auto start_abandoned = [&] {
        for (const std::size_t i : abandoned) start(i, std::numeric_limits<std::size_t>::max());
        abandoned.clear();
    };
    // Takes results until `enough` says stop or nothing is pending nor abandoned.
    auto gather_until = [&](auto enough) -> Task<void> {
        while (!enough()) {
            if (downloads.pending() == 0 || gathering.usable() < arrivals->load()) {
                start_abandoned();
            }
            if (downloads.pending() == 0) break;
            auto [i, result] = co_await downloads.next_finished();
            if (result && !*result) {
                abandoned.push_back(i);
                continue;
            }
            gathering.take(*sources[i].location, *sources[i].backend,
                           result ? Result<Read>(**result)
                                  : Result<Read>(std::unexpected(std::move(result.error()))));
        }
    };
    co_await gather_until([&] { return gathering.usable() >= gathering.data(); });
    if (gathering.usable() < gathering.data()) co_return std::unexpected(gathering.unavailable());
    if (!open) co_return gathering.take_first_rebuild(*slots);

    if (first_opens(gathering, *slots, open)) co_return Bytes{};
    // Damaged fragments explain the rejection: the read goes on as if they had never come.
    if (gathering.drop_damaged()) {
        co_await gather_until([&] { return gathering.usable() >= gathering.data(); });
        if (gathering.usable() < gathering.data())
            co_return std::unexpected(gathering.unavailable());
        if (first_opens(gathering, *slots, open)) co_return Bytes{};
    }
    diag_sink_emit(fmt::format(
        "router: ricostruzione respinta dal controllo (k={}), nuovo tentativo con i frammenti "
        "non usati",
        gathering.data()));
    co_await gather_until([&] { return gathering.spare() >= gathering.data(); });
    if (gathering.spare() == 0) {
        co_return std::unexpected(gathering.unavailable(
            "ricostruzione respinta dal controllo, nessun frammento di riserva"));
    }
    if (opens(gathering.rebuild_with_spares(), open)) co_return Bytes{};
    co_return std::unexpected(gathering.unavailable(
        "ricostruzione respinta dal controllo anche con i frammenti non usati"));
}

}  // namespace

Task<Result<Bytes>> get_chunk_fragments(BackendRegistry registry, const PlacementEntry& entry) {
    co_return co_await read_fragments(std::move(registry), entry, {});
}

Task<Result<void>> open_chunk_fragments(BackendRegistry registry, const PlacementEntry& entry,
                                        CiphertextOpening open) {
    auto read = co_await read_fragments(std::move(registry), entry, std::move(open));
    if (!read) co_return std::unexpected(std::move(read.error()));
    co_return Result<void>{};
}

}  // namespace velmora::storage
