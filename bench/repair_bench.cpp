// rimuovi_orfani over a closed local disk: 1,000 orphan keys behind a back end whose every
// delete answers after 5 ms, the deletions one after the other as the command makes them. The
// scan of the disk's objects is part of the figure. Prints figures; never fails.

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/commands/disks/remove_orphans.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace {

namespace app = velmora::app;
namespace storage = velmora::storage;
using velmora::storage::testing::run_task;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kKeys = 1000;
constexpr auto kDeleteDelay = std::chrono::milliseconds(5);

int run() {
    velmora::storage::testing::TempFolder folder;
    velmora::storage::testing::ScopedEnv env;
    env.set("VELMORA_DIAG_FILE", (folder.path() / "diag.log").string());

    const auto memory = std::make_shared<storage::MemoryBackend>("local");
    const auto slow = std::make_shared<storage::FaultyBackend>(memory);
    const auto space = app::open_space(
        std::make_shared<const velmora::crypto::LockedKey>(velmora::crypto::random_locked_key()),
        std::make_shared<storage::MemoryStore>(), slow);
    const auto state = app::new_app_state(folder.path() / "config.json", app::Session{});
    state->session.session.local_space = space;

    const auto disk = run_task(velmora::engine::create_default_disk(*space, "Orfani"));
    if (!disk) {
        std::fprintf(stderr, "disk creation failed: %s\n", disk.error().message().c_str());
        return 1;
    }
    const std::string prefix = "disks/" + velmora::state::disk_id_text(disk->disk_id) + "/obj/";
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < kKeys; ++i) {
        keys.push_back(prefix + fmt::format("{:032x}", i + 1));
        if (!run_task(memory->put(keys.back(), std::vector<std::uint8_t>(64, 7)))) return 1;
    }
    slow->add_fault(storage::BackendOperation::Remove, storage::Fault::delay(kDeleteDelay));

    const auto start = Clock::now();
    const auto removed =
        run_task(velmora::commands::remove_orphans(*state, "local", "Orfani", keys));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!removed) {
        std::fprintf(stderr, "rimuovi_orfani failed: %s\n", removed.error().c_str());
        return 1;
    }
    std::printf("rimuovi_orfani: %zu keys, %llu removed, %.0f ms per delete on 1 back end\n", kKeys,
                static_cast<unsigned long long>(*removed),
                std::chrono::duration<double, std::milli>(kDeleteDelay).count());
    std::printf("  total %.2f s, %.1f keys/s, %.2f ms per key (the deletes alone: %.2f s)\n",
                seconds, static_cast<double>(kKeys) / seconds, seconds * 1000.0 / kKeys,
                static_cast<double>(kKeys) * std::chrono::duration<double>(kDeleteDelay).count());
    return 0;
}

}  // namespace

int main() {
    return run();
}
