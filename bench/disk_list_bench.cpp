// The disk list's cost: the gathering of a space, the cards built from it and their JSON text,
// for 1, 10 and 50 disks of 10,000 and 100,000 placement entries each, on an in-memory space.
// Then list_disks end to end over a local and a cloud space of 1, 10, 50 and 200 disks each,
// and how long another task's choice of a space waits for the sign-in mutex meanwhile. The
// first gathering of a space loads every disk; the later ones find the figures the space kept,
// each checked against its disk's stored state, so they are timed apart. Last, list_disks over a
// cloud space cached locally whose account-service store answers each call after 20 ms, as over
// a network, of 1, 10 and 50 disks: the listings after the first, and what they read from that
// store. Prints figures beside their aims; never fails.

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <velmora/app/app_state.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disks/disk_list_entries.hpp>
#include <velmora/commands/disks/disk_list_status.hpp>
#include <velmora/commands/disks/list_disks.hpp>
#include <velmora/commands/records/json_text.hpp>
#include <velmora/engine/disk_commit.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/storage/forwarding_store.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace {

namespace app = velmora::app;
namespace commands = velmora::commands;
using velmora::storage::testing::run_task;
using Clock = std::chrono::steady_clock;

constexpr int kDiskCounts[] = {1, 10, 50};
// These disks are put in each of two spaces, so the largest case lists 400 disks in one call.
constexpr int kListedDiskCounts[] = {1, 10, 50, 200};
// The first entry is also the size used by both list_disks timings, so changing the order changes
// what they measure.
constexpr std::uint64_t kPlacementCounts[] = {10000, 100000};
// The timed repeats after the first listing, which is kept out of the averages.
constexpr int kListings = 3;
constexpr int kCloudDiskCounts[] = {1, 10, 50};
constexpr auto kServiceLatency = std::chrono::milliseconds(20);

// Adds disks of `placements` placement entries each, every one stored as a full state.
bool add_disks(const velmora::engine::Space& space, int disks, std::uint64_t placements) {
    for (int d = 0; d < disks; ++d) {
        auto disk = run_task(velmora::engine::open_disk(space, "Disco " + std::to_string(d)));
        if (!disk) return false;
        for (std::uint64_t p = 0; p < placements; ++p) {
            // The counter fills the first eight bytes, so each id of a disk is distinct and 10,000
            // placements give 10,000 table entries instead of overwriting one another.
            velmora::Hash id;
            std::memcpy(id.bytes.data(), &p, sizeof p);
            // One fragment in a 1+0 layout. Only the table entry is made: no object is stored
            // under its key, as listing is timed here, not reading content.
            disk->placement.insert_or_assign(id,
                                             {{1, 0},
                                              4096,
                                              {{.index = 0,
                                                .backend = "local",
                                                .object_key = "disks/x/obj/" + std::to_string(p),
                                                .frag_hash = {},
                                                .locator = {}}}});
            // The table is filled directly here, so the list of placements since the last seal is
            // kept in step by hand.
            disk->placements_since_seal.push_back(id);
        }
        if (!run_task(
                velmora::engine::commit_disk_state(*disk, velmora::engine::CommitMode::FullState)))
            return false;
    }
    return true;
}

// Gives null when a disk cannot be made, which callers can test. The default store is created anew
// on each call, so two spaces built this way share nothing. A caller that passes its own store can
// keep hold of it, and 0 disks give an empty space.
std::shared_ptr<velmora::engine::Space> space_of_disks(
    int disks, std::uint64_t placements,
    std::shared_ptr<velmora::storage::BlobStore> store =
        std::make_shared<velmora::storage::MemoryStore>()) {
    auto space = app::open_space(
        std::make_shared<const velmora::crypto::LockedKey>(velmora::crypto::SymKey{}),
        std::move(store), std::make_shared<velmora::storage::MemoryBackend>("local"));
    return add_disks(*space, disks, placements) ? space : nullptr;
}

void time_listing(int disks, std::uint64_t placements) {
    const auto space = space_of_disks(disks, placements);
    if (!space) {
        std::printf("disk list: %d disks x %llu placements could not be set up\n", disks,
                    static_cast<unsigned long long>(placements));
        return;
    }
    // Needed only to build the cards; the space is handed to the gathering directly and is not
    // part of this session.
    auto state = app::new_app_state("config.json", app::Session{});
    double first = 0;
    double gathering = 0;
    double building = 0;
    std::size_t bytes = 0;
    // Runs four times for three averaged listings: round 0 loads every disk and is reported by
    // itself.
    for (int i = 0; i <= kListings; ++i) {
        const auto start = Clock::now();
        auto listing = run_task(commands::disk_list_status(space));
        // Splits the round in two: up to here the gathering, from here the cards and their JSON
        // text.
        const auto gathered = Clock::now();
        const commands::GatheredSpace spaces[] = {{"local", std::move(*listing), std::nullopt, {}}};
        const std::string text = commands::record_text(
            nlohmann::ordered_json(commands::disk_list_entries(*state, spaces)));
        bytes = text.size();
        const double took = std::chrono::duration<double, std::milli>(gathered - start).count();
        if (i == 0) {
            // Leaves the building time of round 0 out as well, so both sums hold exactly three
            // rounds and can be divided by the same number.
            first = took;
            continue;
        }
        gathering += took;
        building += std::chrono::duration<double, std::milli>(Clock::now() - gathered).count();
    }
    std::printf(
        "disk list: %2d disks x %6llu placements: first gathering %.1f ms, then %.1f ms (aim "
        "<= 50 ms for 50 x 100000), cards and JSON %.2f ms (%zu bytes)\n",
        disks, static_cast<unsigned long long>(placements), first, gathering / kListings,
        building / kListings, bytes);
}

// Another task chooses a space once a millisecond until told to end; how long each waited.
std::vector<double> space_choices(app::AppState& state, const std::atomic<bool>& ending) {
    std::vector<double> waits;
    // A context of its own on the calling thread, so the chooser competes with the listing only
    // for the mutex and not for a thread to run on.
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io,
        [&]() -> velmora::Task<void> {
            boost::asio::steady_timer pause(io);
            // Looked at only between two choices, so after the flag is raised the loop can still
            // finish its pause of a millisecond before it ends.
            while (!ending.load()) {
                const auto asked = Clock::now();
                {
                    // The inner block frees the mutex before the pause. Held across it, the lock
                    // would block the listing for a millisecond each round and spoil both figures.
                    const auto session = co_await state.session.mutex.lock();
                    (void)app::select_space(state.session.session, app::kCloudSpace);
                }
                // The sample runs from the asking to the release, so it holds the choice itself as
                // well as the wait for the mutex.
                waits.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - asked).count());
                pause.expires_after(std::chrono::milliseconds(1));
                co_await pause.async_wait(boost::asio::use_awaitable);
            }
        },
        boost::asio::detached);
    // Returns only when the coroutine has ended. That keeps the locals it captured by reference
    // alive for as long as it uses them.
    io.run();
    return waits;
}

// Runs the chooser on a second thread across the first listing and the later ones alike, so the
// waits reported cover both, the loading of every disk included.
void time_list_disks(int disks) {
    auto state = app::new_app_state("config.json", app::Session{});
    state->session.session.local_space = space_of_disks(disks, kPlacementCounts[0]);
    // The cloud part of the session has to exist before a space can be put in it; the chooser then
    // selects that space over and over.
    state->session.session.cloud.emplace();
    state->session.session.cloud->space = space_of_disks(disks, kPlacementCounts[0]);
    std::atomic<bool> ending{false};
    std::vector<double> waits;
    // The vector is assigned on the chooser's thread, so nothing may read it before the join
    // below.
    std::thread chooser([&] { waits = space_choices(*state, ending); });
    const auto first_start = Clock::now();
    (void)run_task(commands::list_disks(*state));
    const double first =
        std::chrono::duration<double, std::milli>(Clock::now() - first_start).count();
    const auto start = Clock::now();
    for (int i = 0; i < kListings; ++i) (void)run_task(commands::list_disks(*state));
    const double listing =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kListings;
    // Raised after the last listing is timed. Without it the chooser would never end and the join
    // would wait forever.
    ending = true;
    chooser.join();
    // Sorted once for both figures: the last element is the maximum, and of 250 waits the p99 is
    // the one at index 247.
    std::ranges::sort(waits);
    std::printf(
        "list_disks: %2d disks in each space x %llu placements: first %.1f ms, then %.1f ms "
        "(aim <= 50 ms for 200); a space chosen meanwhile waits p99 %.0f us, max %.0f us (%zu "
        "choices)\n",
        disks, static_cast<unsigned long long>(kPlacementCounts[0]), first, listing,
        waits.empty() ? 0.0 : waits[waits.size() * 99 / 100], waits.empty() ? 0.0 : waits.back(),
        waits.size());
}

// The account service's store as the disk list meets it over a network: every call answered
// after a while, once told to, and no version tag; the gets and the bytes they brought counted
// meanwhile.
class DistantStore final : public velmora::storage::ForwardingStore {
  public:
    using ForwardingStore::ForwardingStore;
    using Bytes = velmora::storage::Result<std::vector<std::uint8_t>>;
    using Done = velmora::storage::Result<void>;

    // Off at first, so that filling the disks is not slowed by 20 ms for each call; turned on once
    // the set-up is done.
    void start_waiting() { waiting_ = true; }
    // Counts from construction and not from start_waiting, so a caller has to take the difference
    // between two readings.
    std::uint64_t gets() const { return gets_; }
    std::uint64_t bytes_got() const { return bytes_got_; }

    velmora::Task<Bytes> get(std::string_view key) override {
        co_await wait();
        Bytes got = co_await ForwardingStore::get(key);
        // Counted once the answer is there. A failed get counts too but adds no bytes. Writes and
        // removals wait in the same way and are not counted.
        ++gets_;
        if (got) bytes_got_ += got->size();
        co_return got;
    }
    velmora::Task<Done> put(std::string_view key, std::span<const std::uint8_t> bytes) override {
        co_await wait();
        co_return co_await ForwardingStore::put(key, bytes);
    }
    velmora::Task<Done> put_checkpoint(std::string_view key,
                                       std::span<const std::uint8_t> bytes) override {
        co_await wait();
        co_return co_await ForwardingStore::put_checkpoint(key, bytes);
    }
    velmora::Task<Done> remove(std::string_view key) override {
        co_await wait();
        co_return co_await ForwardingStore::remove(key);
    }
    velmora::Task<Done> remove_prefix(std::string_view prefix) override {
        co_await wait();
        co_return co_await ForwardingStore::remove_prefix(prefix);
    }

    // The service tells no versions apart.
    velmora::Task<velmora::storage::Result<std::optional<velmora::storage::VersionTag>>>
    version_tag(std::string_view key) override {
        // Calls the base store's own answer instead of the forwarding one, so the tags of the
        // memory store underneath do not show through. It does not wait either.
        return BlobStore::version_tag(key);
    }
    // Has to agree with version_tag above: the store underneath must not be asked on its behalf.
    bool gives_version_tags() const override { return false; }

  private:
    velmora::Task<void> wait() {
        if (!waiting_) co_return;
        // The timer runs on the caller's executor and suspends only the calling coroutine. Calls
        // in flight together therefore overlap: ten gets at once take about 20 ms, ten in a row
        // about 200 ms.
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kServiceLatency);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }

    std::atomic<bool> waiting_{false};
    std::atomic<std::uint64_t> gets_{0};
    std::atomic<std::uint64_t> bytes_got_{0};
};

void time_cloud_list_disks(int disks) {
    // Kept under its own type, because the space sees it only as a blob store while this function
    // needs the switch and the counters.
    auto service =
        std::make_shared<DistantStore>(std::make_shared<velmora::storage::MemoryStore>());
    // Starts without disks so that the mirror store can be set first; the disks added afterwards
    // are then written with the mirror already in place.
    auto cloud = space_of_disks(0, 0, service);
    velmora::engine::set_space_mirror_store(*cloud,
                                            std::make_shared<velmora::storage::MemoryStore>());
    if (!add_disks(*cloud, disks, kPlacementCounts[0])) {
        std::printf("list_disks over the distant service: %d disks could not be set up\n", disks);
        return;
    }
    auto state = app::new_app_state("config.json", app::Session{});
    // An empty local space, so that the time measured is that of the cloud space.
    state->session.session.local_space = space_of_disks(0, 0);
    state->session.session.cloud.emplace();
    state->session.session.cloud->space = cloud;
    service->start_waiting();
    (void)run_task(commands::list_disks(*state));
    // Both readings are taken after the first listing, which loads the disks, so the figures
    // describe only the listings that follow it.
    const std::uint64_t gets_before = service->gets();
    const std::uint64_t bytes_before = service->bytes_got();
    const auto start = Clock::now();
    for (int i = 0; i < kListings; ++i) (void)run_task(commands::list_disks(*state));
    const double listing =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kListings;
    // Gets and bytes are averages per listing in whole numbers, rounded down: 31 gets over three
    // listings print as 10.
    std::printf(
        "list_disks over a cloud space cached locally, %lld ms a call to the service: %2d disks "
        "x %llu placements: %.1f ms a listing after the first, reading %llu records of %llu "
        "bytes from the service\n",
        static_cast<long long>(kServiceLatency.count()), disks,
        static_cast<unsigned long long>(kPlacementCounts[0]), listing,
        static_cast<unsigned long long>((service->gets() - gets_before) / kListings),
        static_cast<unsigned long long>((service->bytes_got() - bytes_before) / kListings));
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The space of each case is released when its call returns, so only one is in memory at a
    // time; the largest holds 50 x 100,000, or five million, placement entries.
    for (const std::uint64_t placements : kPlacementCounts) {
        for (const int disks : kDiskCounts) time_listing(disks, placements);
    }
    for (const int disks : kListedDiskCounts) time_list_disks(disks);
    for (const int disks : kCloudDiskCounts) time_cloud_list_disks(disks);
    return 0;
}
