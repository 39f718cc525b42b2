/*
 * Answers two questions about where disks keep their data: which backend ids an existing disk
 * uses, and where a new disk of a space would go and how much room is left there. The first looks
 * the disk up by name among the space's entries; the second describes the space and measures its
 * default backend. Both start from the text that selects a space and stop at the first error.
 */
#include <algorithm>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disks/chosen_space.hpp>
#include <velmora/commands/disks/storage_free_space.hpp>
#include <velmora/commands/storages/disk_storages.hpp>
#include <velmora/engine/space_backends.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/utf8_text.hpp>

namespace velmora::commands {
namespace {

// Where a new disk of the space keeps its data, and the space itself.
struct Destination {
    std::string dove;
    std::shared_ptr<const engine::Space> space;
};

Task<std::expected<Destination, std::string>> destination(app::AppState& state,
                                                          const std::string& space_text) {
    // Held while the session is read. What leaves this function is an owned string and a shared
    // pointer, so the caller can go on without the lock.
    const auto guard = co_await state.session.mutex.lock();
    const app::Session& session = state.session.session;
    auto space = app::select_space(session, space_text);
    if (!space) co_return std::unexpected(std::move(space.error()));
    // The cloud space is described by the account's email, any other by the session's directory. A
    // path may hold bytes that are not valid UTF-8, which are replaced so that the result can be
    // shown as text.
    std::string dove = space_text == app::kCloudSpace
                           ? session.cloud->email
                           : state::replace_invalid_utf8(session.space_dir.string());
    co_return Destination{std::move(dove), std::move(*space)};
}

}  // namespace

Task<std::expected<std::vector<std::string>, std::string>> disk_storage_ids(app::AppState& state,
                                                                            std::string space_text,
                                                                            std::string name) {
    const auto space = co_await chosen_space(state, std::move(space_text));
    if (!space) co_return std::unexpected(space.error());
    const auto entries = co_await state::load_active_disk_entries((*space)->records());
    if (!entries) co_return std::unexpected(entries.error().message());
    // The name must match exactly, including case; the first entry that bears it is taken.
    const auto entry = std::ranges::find(*entries, name, &state::DiskEntry::name);
    if (entry == entries->end()) {
        co_return std::unexpected(state::CoreError(state::CoreError::Kind::DiskNotFound).message());
    }
    // The first star opens the expected, the second the shared pointer, which stays in this frame
    // and keeps the space alive.
    auto ids = engine::space_backend_ids(**space, *entry);
    if (!ids) co_return std::unexpected(ids.error().message());
    co_return std::move(*ids);
}

Task<std::expected<DestinationSpace, std::string>> destination_space(app::AppState& state,
                                                                     std::string space_text) {
    auto chosen = co_await destination(state, space_text);
    if (!chosen) co_return std::unexpected(std::move(chosen.error()));
    // The list holds one backend, so the smallest free space is simply that backend's. It is
    // measured after destination has released the session mutex, so a slow storage does not hold
    // up the session.
    const state::BackendList default_backend{chosen->space->default_backend()};
    const auto libero = co_await smallest_free_space(default_backend);
    co_return DestinationSpace{std::move(chosen->dove), libero};
}

}  // namespace velmora::commands
