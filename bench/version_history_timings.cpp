#include "version_history_timings.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <velmora/app/app_state.hpp>
#include <velmora/app/command_texts.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/desktop/testing/running_app.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/utf8_text.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "disks/cloud_space.hpp"

namespace velmora::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
using storage::testing::run_task;

constexpr auto kRequestLatency = std::chrono::milliseconds(200);
constexpr int kUtf8Passes = 200;

// The stamp of a version of the cloud disk's state record: its current bytes kept once more.
std::optional<std::uint64_t> keep_a_version(commands::testing::CloudSpace& cloud,
                                            const std::string& name) {
    if (!run_task(engine::create_default_disk(*cloud.space, name))) return std::nullopt;
    const auto entries = run_task(state::load_disk_catalog(cloud.space->records()));
    if (!entries || entries->empty()) return std::nullopt;
    const std::string key = state::state_object_key(entries->front().id);
    const auto bytes = run_task(cloud.client->get(key));
    if (!bytes || !run_task(cloud.client->put_checkpoint(key, *bytes))) return std::nullopt;
    const auto stamps = run_task(cloud.client->history(key));
    if (!stamps || stamps->empty()) return std::nullopt;
    return stamps->back();
}

double snapshot_list_ms(desktop::testing::Page& page) {
    const auto start = Clock::now();
    page.call("lista", "snapshot_list", {{"name", "Disco"}, {"space", "local"}});
    (void)page.next_answer();
    return Millis(Clock::now() - start).count();
}

void session_wait_during_version_view() {
    storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    env.set("VELMORA_MOUNT_ROOT", (folder.path() / "unita").string());
    env.set("VELMORA_DIAG_FILE", (folder.path() / "diag.log").string());
    auto local = storage::open_local_backend(folder.path() / "spazio");
    if (!local) {
        std::printf("version view: no local space (%s)\n", local.error().c_str());
        return;
    }
    auto space = app::open_space(
        std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()), local->store,
        local->backend);
    (void)run_task(engine::create_default_disk(*space, "Disco"));
    auto state = app::new_app_state(folder.path() / "config.json", app::Session{});
    state->open_folder = [](const std::filesystem::path&) {};  // the view opens no file manager
    state->session.session.local_space = space;
    commands::testing::CloudSpace cloud;
    cloud.sign_in(*state);
    const auto at = keep_a_version(cloud, "Nuvola");
    if (!at) {
        std::printf("version view: no version could be kept\n");
        return;
    }

    desktop::Builder builder;
    builder.manage(state).invoke_handler(commands::invoke_handler);
    desktop::testing::RunningApp run(std::move(builder));
    desktop::testing::Page viewer(run.port(), run.token());
    desktop::testing::Page lister(run.port(), run.token());
    const double free_ms = snapshot_list_ms(lister);

    cloud.service.set_latency(kRequestLatency);
    const std::size_t before = cloud.service.requests().size();
    const auto started = Clock::now();
    viewer.call("vista", "cloud_view_disk_version",
                {{"name", "Nuvola"}, {"space", "cloud"}, {"at", *at}});
    while (cloud.service.requests().size() == before) std::this_thread::sleep_for(Millis(1));
    const double waited_ms = snapshot_list_ms(lister);
    const auto view = viewer.next_answer();
    const double view_ms = Millis(Clock::now() - started).count();
    cloud.service.set_latency(std::chrono::milliseconds(0));
    viewer.call("chiudi", "cloud_close_disk_version_view", {{"name", "Nuvola"}, {"space", "cloud"}});
    (void)viewer.next_answer();

    const bool opened = view && view->value("ok", false);
    std::printf("snapshot_list during cloud_view_disk_version (%lld ms a request): %.0f ms "
                "(%.1f ms with the session free; the view took %.0f ms, %s)\n",
                static_cast<long long>(kRequestLatency.count()), waited_ms, free_ms, view_ms,
                opened ? "mounted" : "no drive started");
    state->session.session.cloud.reset();
}

void utf8_check_rate(const char* what, const std::string& text) {
    bool valid = true;
    const auto start = Clock::now();
    for (int pass = 0; pass < kUtf8Passes; ++pass) valid = state::is_valid_utf8(text) && valid;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double megabytes = static_cast<double>(text.size()) * kUtf8Passes / 1e6;
    std::printf("UTF-8 check, 2 MiB of %s: %.0f MB/s%s\n", what, megabytes / seconds,
                valid ? "" : " (refused)");
}

std::string repeated_to_limit(const std::string& piece) {
    std::string text;
    text.reserve(app::kTextPreviewLimit);
    while (text.size() + piece.size() <= app::kTextPreviewLimit) text += piece;
    text.append(app::kTextPreviewLimit - text.size(), 'a');
    return text;
}

}  // namespace

void version_history_timings() {
    session_wait_during_version_view();
    utf8_check_rate("ASCII", repeated_to_limit("riga di testo semplice\r\n"));
    utf8_check_rate("accented text", repeated_to_limit("perché è così: 日本語 ✓\n"));
}

}  // namespace velmora::bench
