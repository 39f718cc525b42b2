// The shell's background tasks. First, how long a command waits for the session lock while a
// sync resume reads the cloud catalog from a record store that answers each read 200 ms late;
// second, the reclaim's deletions per second for 10,000 objects on one plain in-memory back
// end, answering each deletion at once, and for fewer objects answering each 5 ms late. Prints
// figures; never fails.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <velmora/app/cloud_cache_dir.hpp>
#include <velmora/app/disk_reclaim.hpp>
#include <velmora/app/sync_resume.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "reclaim_fixture.hpp"

namespace {

namespace app = velmora::app;
namespace engine = velmora::engine;
namespace state = velmora::state;
namespace storage = velmora::storage;
using Clock = std::chrono::steady_clock;
using velmora::Task;

constexpr auto kCatalogDelay = std::chrono::milliseconds(200);
constexpr auto kCommandAfter = std::chrono::milliseconds(20);
constexpr unsigned kReclaimObjects = 10000;
constexpr unsigned kSlowReclaimObjects = 2000;
constexpr auto kSlowDelete = std::chrono::milliseconds(5);

double ms_since(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

Task<void> sleep_for(std::chrono::nanoseconds duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

// A MemoryStore whose reads answer `delay` late once it is set.
class DelayedStore final : public storage::BlobStore {
  public:
    explicit DelayedStore(std::shared_ptr<storage::MemoryStore> inner) : inner_(std::move(inner)) {}

    void set_delay(std::chrono::nanoseconds delay) { delay_ = delay; }

    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override {
        const std::string wanted(key);
        co_await sleep_for(delay_);
        co_return co_await inner_->get(wanted);
    }
    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        return inner_->put(key, bytes);
    }
    Task<storage::Result<void>> remove(std::string_view key) override {
        return inner_->remove(key);
    }
    Task<storage::Result<void>> remove_prefix(std::string_view prefix) override {
        return inner_->remove_prefix(prefix);
    }

  private:
    std::shared_ptr<storage::MemoryStore> inner_;
    std::chrono::nanoseconds delay_{0};
};

// Takes the session lock as a command does, and answers how long it waited.
Task<void> command_waiting(app::AppState& state, double& waited_ms) {
    co_await sleep_for(kCommandAfter);
    const auto asked = Clock::now();
    const auto guard = co_await state.session.mutex.lock();
    waited_ms = ms_since(asked);
}

void bench_session_wait(const std::filesystem::path& data) {
    const auto records = std::make_shared<DelayedStore>(std::make_shared<storage::MemoryStore>());
    auto space = engine::new_space(
        std::make_shared<const velmora::crypto::LockedKey>(velmora::crypto::random_locked_key()),
        records, std::make_shared<storage::MemoryBackend>("local"));
    const std::filesystem::path cache = app::cloud_cache_dir("bench@example.com");
    engine::set_space_pending_dir(*space, cache / "pending");
    engine::set_space_chunk_cache(*space, cache / "chunks", 1 << 20);
    std::shared_ptr<const engine::Space> cloud = space;
    if (!app::testing::drive_value(engine::open_disk(*cloud, "Disco"))) {
        std::printf("the disk could not be made\n");
        return;
    }
    records->set_delay(kCatalogDelay);
    app::Session session;
    session.cloud = app::CloudSession{.email = "bench@example.com",
                                      .link_text = "",
                                      .space = cloud,
                                      .client = nullptr,
                                      .online = true};
    const auto state = app::new_app_state(data / "config.json", std::move(session));

    boost::asio::io_context io;
    double waited_ms = 0;
    double run_ms = 0;
    const auto started = Clock::now();
    boost::asio::co_spawn(
        io,
        [&]() -> Task<void> {
            co_await app::sync_resume_task(state);
            run_ms = ms_since(started);
        },
        boost::asio::detached);
    boost::asio::co_spawn(io, command_waiting(*state, waited_ms), boost::asio::detached);
    io.run();
    std::printf(
        "sync resume, record reads %lld ms late: a command asking %lld ms in waited "
        "%.1f ms for the session lock (the run took %.0f ms)\n",
        static_cast<long long>(kCatalogDelay.count()),
        static_cast<long long>(kCommandAfter.count()), waited_ms, run_ms);
}

void bench_reclaim(unsigned objects, std::chrono::milliseconds per_delete, const char* note) {
    const velmora::DiskId id{{7}};
    app::testing::ReclaimSpace space;
    const auto faulty = std::make_shared<storage::FaultyBackend>(
        std::make_shared<storage::MemoryBackend>("s3:bench"));
    space.add_storage("bench", faulty);
    state::DiskEntry entry;
    entry.id = id;
    entry.name = "Cancellato";
    entry.backends = {app::testing::bucket("bench")};
    entry.ec = {1, 0};
    entry.reclaiming = 1700000000;
    space.set_catalog({entry});
    app::testing::put_fragments(*faulty, id, objects);
    if (per_delete.count() > 0) {
        faulty->add_fault(storage::BackendOperation::Remove, storage::Fault::delay(per_delete));
    }
    state::BackendList backends{faulty};

    const auto started = Clock::now();
    app::testing::drive(app::reclaim_task(space.app, "local", id, backends, false));
    const double seconds = ms_since(started) / 1000.0;
    const bool emptied = app::testing::object_count(*faulty, id) == 0 && space.catalog().empty();
    std::printf("reclaim, %u objects, %lld ms per delete%s: %.0f deletions/s (%.2f s)%s\n", objects,
                static_cast<long long>(per_delete.count()), note, objects / seconds, seconds,
                emptied ? "" : " [not finished]");
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const storage::testing::TempFolder folder;
    for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME"}) {
        setenv(name, folder.path().c_str(), 1);
    }
    setenv("VELMORA_DIAG_FILE", (folder.path() / "diag.log").c_str(), 1);
    bench_session_wait(folder.path());
    bench_reclaim(kReclaimObjects, std::chrono::milliseconds(0), "");
    bench_reclaim(kSlowReclaimObjects, kSlowDelete, " (in place of 10000, to keep the run short)");
    return 0;
}
