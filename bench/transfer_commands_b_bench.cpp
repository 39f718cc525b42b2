// stato_operazioni while a long transfer runs: the round trip of the operations table's
// listing over a real WebSocket, p50 and p99, while esporta_disco_cifrato writes the package
// of a local disk of 4,000 distinct 4 KiB files and while sposta_disco moves that disk to
// another in-memory storage. The job writes progress into the table the listing reads. Prints
// figures; never fails on a time.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/desktop/testing/running_app.hpp>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "seeded_content.hpp"

namespace {

namespace app = velmora::app;
namespace desktop = velmora::desktop;
namespace storage = velmora::storage;
using velmora::storage::testing::run_task;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 4000;
constexpr std::size_t kFileSize = 4096;

// Gives the first error's message, or an empty string once the disk is saved, which is what run
// tests for.
std::string write_disk(const velmora::engine::Space& space, const std::string& name) {
    auto disk = run_task(velmora::engine::open_disk(space, name));
    if (!disk) return disk.error().message();
    for (int f = 0; f < kFiles; ++f) {
        // The file's number is the seed, so the contents differ and no two files share a chunk, as
        // the set-up line printed later states.
        const auto content =
            velmora::bench::seeded_content(kFileSize, static_cast<std::uint64_t>(f));
        const auto staged = run_task(
            velmora::engine::stage_file_content(*disk, "/f" + std::to_string(f), content, true));
        if (!staged) return staged.error().message();
    }
    if (auto saved = run_task(velmora::engine::save_disk_state(*disk)); !saved)
        return saved.error().message();
    return {};
}

// Takes the values by copy because it sorts them. The rank is rounded down: with 250 trips and
// percent 99, 249 * 99 / 100 gives index 246. An empty vector is caught first, since size() - 1
// would wrap; it gives 0, as when the command ends before the first trip.
double percentile(std::vector<double> values, int percent) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = (values.size() - 1) * static_cast<std::size_t>(percent) / 100;
    return values[at];
}

// The answer to call `id`, awaited in one wait of up to 10 minutes: the test page's socket is
// of no further use once a wait of it ran out.
nlohmann::json answer_to(desktop::testing::Page& page, int id) {
    // Frames with another id, or with none (read as -1), are passed over, and the next text gets a
    // fresh wait. The loop ends without an answer only when next_text returns nothing.
    while (const auto text = page.next_text(std::chrono::minutes(10))) {
        nlohmann::json frame = nlohmann::json::parse(*text);
        if (frame.value("id", -1) == id) return frame;
    }
    return "(nessuna risposta)";
}

// Round trips of stato_operazioni in microseconds while `command` runs; the command's answer.
std::pair<std::vector<double>, nlohmann::json> trips_during(desktop::testing::RunningApp& run,
                                                            const std::string& command,
                                                            const nlohmann::json& args) {
    std::atomic<bool> busy = true;
    // The command has a thread and a page of its own, so its long wait does not hold up the
    // listing's calls. std::launch::async is needed: a deferred task would start only at
    // answer.get(), after a loop that waits for it to clear busy.
    auto answer = std::async(std::launch::async, [&] {
        desktop::testing::Page caller(run.port(), run.token());
        caller.call(1, command, args);
        nlohmann::json frame = answer_to(caller, 1);
        busy = false;
        return frame;
    });
    desktop::testing::Page page(run.port(), run.token());
    std::vector<double> trips;
    // One call is in flight at a time, so a trip is one request and its answer. busy is read
    // between trips, so the last trip may end after the command did.
    for (int i = 0; busy.load(); ++i) {
        const auto start = Clock::now();
        page.call(i, "stato_operazioni");
        (void)page.next_answer();
        trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // get() waits for the command's thread before the locals it uses by reference go out of scope.
    return {std::move(trips), answer.get()};
}

void print_trips(const char* during, const std::vector<double>& trips,
                 const nlohmann::json& answer) {
    std::printf("stato_operazioni during %s: p50 %.0f us, p99 %.0f us (%zu calls)\n", during,
                percentile(trips, 50), percentile(trips, 99), trips.size());
    // The figures are printed even for a failed command, with its answer below them. is_object()
    // is tested first because value() throws on the plain string answer_to gives when no answer
    // came; an answer without "ok" counts as failed.
    if (!answer.is_object() || !answer.value("ok", false))
        std::printf("  the command failed: %s\n", answer.dump().c_str());
}

int run() {
    velmora::storage::testing::TempFolder folder;
    velmora::storage::testing::ScopedEnv env;
    env.set("VELMORA_DIAG_FILE", (folder.path() / "diag.log").string());

    auto other = std::make_shared<storage::MemoryBackend>("s3:altro");
    auto space = app::open_space(
        std::make_shared<const velmora::crypto::LockedKey>(velmora::crypto::random_locked_key()),
        std::make_shared<storage::MemoryStore>(),
        std::make_shared<storage::MemoryBackend>("local"));
    // The factory hands out the one back end made above whatever configuration it is asked for, so
    // the move's destination stays in memory.
    velmora::engine::set_space_backend_factory(
        *space,
        [other](const storage::BackendConfig&, unsigned)
            -> storage::Result<std::shared_ptr<storage::StorageBackend>> { return other; });
    const auto state = app::new_app_state(folder.path() / "config.json", app::Session{});
    state->session.session.local_space = space;
    state->attached_storages->with([](auto& attached) {
        // The same text names the in-memory back end above and the move's destination below;
        // change them together.
        attached["s3:altro"] = storage::config::S3{
            .endpoint = "", .region = "", .bucket = "altro", .access = "", .secret = ""};
    });
    if (const std::string failed = write_disk(*space, "Disco"); !failed.empty()) {
        std::fprintf(stderr, "disk not written: %s\n", failed.c_str());
        return 1;
    }
    std::printf("disk: %d files of %zu bytes, each its own chunk, on in-memory storages\n", kFiles,
                kFileSize);

    desktop::testing::RunningApp run{[&] {
        desktop::Builder builder;
        builder.manage(state).invoke_handler(velmora::commands::invoke_handler);
        return builder;
    }()};
    const std::string package = (folder.path() / "Disco.velmora").string();
    state->issued_paths->issue(package);  // as the save dialog would have
    // The export goes first because it leaves the disk on "local", where the move then expects it.
    const auto [export_trips, exported] = trips_during(
        run, "esporta_disco_cifrato", {{"name", "Disco"}, {"space", "local"}, {"dest", package}});
    print_trips("a package export", export_trips, exported);
    const auto [move_trips, moved] = trips_during(
        run, "sposta_disco", {{"name", "Disco"}, {"space", "local"}, {"destinazione", "s3:altro"}});
    print_trips("a move", move_trips, moved);
    // A failed command also ends here; 1 is kept for a disk that could not be written.
    return 0;
}

}  // namespace

int main() {
    return run();
}
