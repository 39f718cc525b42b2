#include "sign_out_timings.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/app/cloud_identity.hpp>
#include <velmora/app/logout.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/commands/account/change_password.hpp>
#include <velmora/cp-client/testing/fake_account_service.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/fs/file_open.hpp>
#include <velmora/fs/file_write.hpp>
#include <velmora/fs/open_handles.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/state/local_account.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "memory_disk.hpp"

namespace velmora::bench {
namespace {

using Clock = std::chrono::steady_clock;
using storage::testing::run_task;

constexpr std::size_t kPendingBytes = std::size_t{1} << 20;

double millis_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A file of kPendingBytes written on the drive's state, its handle left open.
bool write_pending(mount::SharedFs& shared) {
    const std::vector<std::uint8_t> bytes(kPendingBytes, 'x');
    std::lock_guard lock(shared.mutex);
    const auto id = fs::fs_create(shared.state, "/in-sospeso");
    if (!id) return false;
    fs::mark_handle_writable(shared.state, *id);
    return mount::run_on_mount_runtime(fs::fs_write(shared.state, *id, 0, bytes)).has_value();
}

void logout_with(int drives) {
    storage::testing::TempFolder root;
    const auto state = app::new_app_state(root.path() / "config.json", app::Session{});
    state->session.session.user_key =
        std::make_shared<const crypto::LockedKey>(crypto::random_locked_key());
    const winfsp::HostSettings settings{root.path(), std::chrono::milliseconds(500)};
    for (int d = 0; d < drives; ++d) {
        const std::string drive{static_cast<char>('P' + d), ':'};
        auto handle = mount::mount_disk_thread(mount::testing::memory_disk(), drive,
                                               mount::SnapshotPolicy{}, std::nullopt, settings);
        if (!handle || !write_pending(*(*handle)->fs)) {
            std::printf("logout, %d drives: skipped, a drive did not start or take its file\n",
                        drives);
            state->mounts.with([](auto& mounts) { mounts.clear(); });
            return;
        }
        state->mounts.with([&](auto& mounts) {
            mounts[{"local", "Disco " + std::to_string(d)}] = std::move(*handle);
        });
    }
    // Past the 2 s in which a write counts as a copy in progress, so the sign-out goes ahead.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    boost::asio::thread_pool pool(2);
    const auto start = Clock::now();
    const auto signed_out = run_task(app::logout(state, false, pool.get_executor()));
    std::printf("logout, %d drives with %zu KiB pending each: %.0f ms%s\n", drives,
                kPendingBytes >> 10, millis_since(start),
                signed_out ? "" : (", failed: " + signed_out.error()).c_str());
}

void change_password_in_cloud_mode() {
    storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    env.set("LOCALAPPDATA", (folder.path() / "dati").string());
    cp_client::testing::FakeAccountService service;
    auto stores = storage::open_local_backend(folder.path() / "spazio");
    if (!stores) {
        std::printf("change_password: skipped, %s\n", stores.error().c_str());
        return;
    }
    app::Session session;
    session.space_dir = folder.path() / "spazio";
    session.local_store = stores->store;
    session.local_backend = stores->backend;
    const auto state = app::new_app_state(folder.path() / "config.json", std::move(session));
    app::Session& signed_in = state->session.session;
    const std::string current = "una-password";
    auto user_key = run_task(state::create_account(signed_in.local_store, current));
    if (!user_key) {
        std::printf("change_password: skipped, %s\n", user_key.error().message().c_str());
        return;
    }
    signed_in.user_key = std::make_shared<const crypto::LockedKey>(std::move(*user_key));
    signed_in.local_space =
        app::open_space(signed_in.user_key, signed_in.local_store, signed_in.local_backend);
    boost::asio::thread_pool runtime(1);
    boost::asio::thread_pool blocking(1);
    const auto connected =
        boost::asio::co_spawn(
            runtime,
            app::establish_cloud_identity(signed_in, service.base_url(), "ada@example.com", current,
                                          {.blocking_pool = blocking.get_executor()}),
            boost::asio::use_future)
            .get();
    if (!connected || !signed_in.cloud || !signed_in.cloud->client) {
        std::printf("change_password: skipped, the account did not connect\n");
        return;
    }
    const auto start = Clock::now();
    const auto changed =
        boost::asio::co_spawn(
            runtime,
            commands::change_password(*state, current, "la-nuova-password", app::AccountSettings{}),
            boost::asio::use_future)
            .get();
    std::printf(
        "change_password, cloud mode, default costs: %.0f ms (aim: the derivations it needs, "
        "three: the current password, the new one, the service's stretch)%s\n",
        millis_since(start), changed ? "" : (", failed: " + changed.error()).c_str());
    signed_in.cloud.reset();
}

}  // namespace

void sign_out_timings() {
    if (!winfsp::FileSystem::host_available()) {
        std::printf("logout: skipped, /dev/fuse cannot be opened here\n");
    } else {
        for (const int drives : {1, 4, 8}) logout_with(drives);
    }
    change_password_in_cloud_mode();
}

}  // namespace velmora::bench
