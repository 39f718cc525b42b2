/*
 * Produces the full disk list from the local space and, when the session has one, the cloud space.
 * The spaces are picked under the session lock, then gathered side by side without it, and the
 * results are handed to disk_list_entries to be joined with the live mounts. An error from either
 * gathering fails the whole list, so a caller never receives one space as if it were everything.
 */
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disks/disk_list_entries.hpp>
#include <velmora/commands/disks/list_disks.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_sizes.hpp>

namespace velmora::commands {
namespace {

struct ListedSpaces {
    std::shared_ptr<const engine::Space> local;
    std::shared_ptr<const engine::Space> cloud;  // null without a cloud part
};

Task<std::expected<ListedSpaces, std::string>> spaces_to_list(app::AppState& state) {
    // The lock lasts until this coroutine finishes, so both pointers come from the same session
    // state. The shared pointers then keep the spaces alive during the slow reads, even if the
    // session changes.
    const auto session = co_await state.session.mutex.lock();
    auto local = app::select_space(state.session.session, app::kLocalSpace);
    if (!local) co_return std::unexpected(std::move(local.error()));
    const auto& cloud = state.session.session.cloud;
    co_return ListedSpaces{std::move(*local), cloud ? cloud->space : nullptr};
}

// The space's three reads (its catalog with its disks, its sizes, its reclaiming entries) run
// side by side: none needs another's answer.
Task<std::expected<GatheredSpace, std::string>> gather_space(
    std::string_view text, std::shared_ptr<const engine::Space> space) {
    using namespace boost::asio::experimental::awaitable_operators;
    // The && operator waits for all three reads. A failure returned as an expected value does not
    // cancel the others; it is examined below.
    auto [listing, sizes, reclaiming] =
        co_await (disk_list_status(space) && state::load_disk_sizes(space->records()) &&
                  state::load_reclaiming_disk_entries(space->records()));
    if (!listing) co_return std::unexpected(std::move(listing.error()));
    if (!reclaiming) co_return std::unexpected(reclaiming.error().message());
    co_return GatheredSpace{.space = std::string(text),
                            .listing = std::move(*listing),
                            .sizes = sizes ? std::optional(std::move(*sizes)) : std::nullopt,
                            .reclaiming = std::move(*reclaiming)};
}

// Without a cloud part, the cloud space's gathering is empty.
Task<std::optional<std::expected<GatheredSpace, std::string>>> gather_cloud(
    std::shared_ptr<const engine::Space> cloud) {
    if (!cloud) co_return std::nullopt;
    co_return co_await gather_space(app::kCloudSpace, std::move(cloud));
}

}  // namespace

Task<std::expected<std::vector<DiskListEntry>, std::string>> list_disks(app::AppState& state) {
    const auto spaces = co_await spaces_to_list(state);
    if (!spaces) co_return std::unexpected(spaces.error());
    using namespace boost::asio::experimental::awaitable_operators;
    auto [local, cloud] =
        co_await (gather_space(app::kLocalSpace, spaces->local) && gather_cloud(spaces->cloud));
    if (!local) co_return std::unexpected(std::move(local.error()));
    std::vector<GatheredSpace> gathered;
    gathered.push_back(std::move(*local));
    // The outer optional tells whether a cloud space exists, and the inner expected whether
    // gathering it succeeded.
    if (cloud) {
        if (!*cloud) co_return std::unexpected(std::move(cloud->error()));
        gathered.push_back(std::move(**cloud));
    }
    co_return disk_list_entries(state, gathered);
}

}  // namespace velmora::commands
