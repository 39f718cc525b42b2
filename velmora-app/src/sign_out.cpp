#include <algorithm>
#include <chrono>
#include <thread>
#include <velmora/app/blocking_job.hpp>
#include <velmora/app/sign_out.hpp>
#include <velmora/app/space_choice.hpp>

namespace velmora::app {
namespace {

// A command holds a handle only for its own call; one still at it after this long is left
// to drop the handle itself.
constexpr auto kOtherHoldersWait = std::chrono::seconds(30);

// The last reference to each handle goes on the pool thread, where its unmount runs: the
// answer waits for the other holders, so that it comes once every drive is unmounted.
auto release_job(std::vector<std::shared_ptr<mount::MountHandle>> mounts) {
    return [mounts = std::move(mounts)]() mutable {
        const auto give_up = std::chrono::steady_clock::now() + kOtherHoldersWait;
        while (std::chrono::steady_clock::now() < give_up &&
               std::ranges::any_of(mounts, [](const auto& held) { return held.use_count() > 1; }))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        mounts.clear();
        return true;
    };
}

// A cloud disk's own mount ("cloud") or one of its views ("{kind}:cloud", view_key.hpp).
bool of_cloud_disk(const DiskKey& key) {
    const std::string_view space = key.first;
    const std::size_t colon = space.find(':');
    return (colon == std::string_view::npos ? space : space.substr(colon + 1)) == kCloudSpace;
}

}  // namespace

std::vector<std::shared_ptr<mount::MountHandle>> take_all_mounts(AppState& state) {
    return state.mounts.with([](auto& mounts) {
        std::vector<std::shared_ptr<mount::MountHandle>> taken;
        taken.reserve(mounts.size());
        for (auto& [key, handle] : mounts) taken.push_back(std::move(handle));
        mounts.clear();
        return taken;
    });
}

std::vector<std::shared_ptr<mount::MountHandle>> take_cloud_mounts(AppState& state) {
    return state.mounts.with([](auto& mounts) {
        std::vector<std::shared_ptr<mount::MountHandle>> taken;
        std::erase_if(mounts, [&](auto& entry) {
            if (!of_cloud_disk(entry.first)) return false;
            taken.push_back(std::move(entry.second));
            return true;
        });
        return taken;
    });
}

Task<std::expected<void, std::string>> release_mounts(
    boost::asio::any_io_executor blocking_pool,
    std::vector<std::shared_ptr<mount::MountHandle>> mounts) {
    if (mounts.empty()) co_return std::expected<void, std::string>{};
    auto unmounted =
        co_await run_blocking(std::move(blocking_pool), release_job(std::move(mounts)));
    if (!unmounted) co_return std::unexpected(std::move(unmounted.error()));
    co_return std::expected<void, std::string>{};
}

void forget_signed_in_user(AppState& state) {
    Session& session = state.session.session;
    session.local_space.reset();
    session.user_key.reset();
    session.cloud.reset();
    session.cloud_failure.reset();
    session.dropbox_credentials.reset();
    session.gdrive_credentials.reset();
    session.onedrive_credentials.reset();
    session.dropbox_account.clear();
    session.gdrive_account.clear();
    session.onedrive_account.clear();
    state.attached_storages->with([](auto& storages) { storages.clear(); });
    state.usage_cache.with([](auto& cache) { cache.reset(); });
}

Task<std::expected<void, std::string>> sign_out(std::shared_ptr<AppState> state,
                                                boost::asio::any_io_executor blocking_pool) {
    {
        const auto guard = co_await state->session.mutex.lock();
        forget_signed_in_user(*state);
    }
    co_return co_await release_mounts(std::move(blocking_pool), take_all_mounts(*state));
}

}  // namespace velmora::app
