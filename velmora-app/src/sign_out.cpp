#include <velmora/app/blocking_job.hpp>
#include <velmora/app/sign_out.hpp>

namespace velmora::app {
namespace {

// The last reference to each handle goes on the pool thread, where its unmount runs.
auto release_job(std::vector<std::shared_ptr<mount::MountHandle>> mounts) {
    return [mounts = std::move(mounts)]() mutable {
        mounts.clear();
        return true;
    };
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

void forget_signed_in_user(AppState& state) {
    Session& session = state.session.session;
    session.local_space.reset();
    session.user_key.reset();
    session.cloud.reset();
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
    auto mounts = take_all_mounts(*state);
    if (mounts.empty()) co_return std::expected<void, std::string>{};
    auto job = release_job(std::move(mounts));
    auto unmounted = co_await run_blocking(std::move(blocking_pool), std::move(job));
    if (!unmounted) co_return std::unexpected(std::move(unmounted.error()));
    co_return std::expected<void, std::string>{};
}

}  // namespace velmora::app
