#include <algorithm>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disks/chosen_space.hpp>
#include <velmora/commands/storage_choice/storage_destinations.hpp>
#include <velmora/commands/storages/storage_choice_lists.hpp>
#include <velmora/engine/space_backends.hpp>
#include <velmora/state/disk_catalog.hpp>

namespace velmora::commands {
namespace {

constexpr std::string_view kLocalTipo = "local";
constexpr std::string_view kByoTipo = "byo";

struct ImportSpaces {
    std::shared_ptr<const engine::Space> local;  // none when absent
    std::shared_ptr<const engine::Space> cloud;  // none when absent
};

Task<ImportSpaces> import_spaces(app::AppState& state) {
    const auto guard = co_await state.session.mutex.lock();
    const app::Session& session = state.session.session;
    co_return ImportSpaces{app::select_space(session, app::kLocalSpace).value_or(nullptr),
                           app::select_space(session, app::kCloudSpace).value_or(nullptr)};
}

StorageChoice local_choice(std::string space_text) {
    return StorageChoice{"local", std::string(kLocalTipo), std::nullopt, std::move(space_text)};
}

void append(std::vector<StorageChoice>& list, std::vector<StorageChoice> more) {
    list.insert(list.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
}

// The storages of the space's active disks not yet in the list; none when the catalog does
// not load.
Task<void> append_disk_storages(std::vector<StorageChoice>& list, const engine::Space& space,
                                std::string_view space_text) {
    const auto entries = co_await state::load_active_disk_entries(space.records());
    if (!entries) co_return;
    append(list, storage_choices(space, *entries, space_text, list));
}

Task<void> append_pending(std::vector<StorageChoice>& list, app::AppState& state) {
    auto pending = co_await account_cloud_storages(state, list);
    append(list, std::move(pending));
}

// The ids of the storages the disk of that name is on; none for a name of no active disk or
// back ends that do not open.
std::vector<std::string> current_ids(const engine::Space& space,
                                     const std::vector<state::DiskEntry>& entries,
                                     const std::string& name) {
    const auto entry = std::ranges::find(entries, name, &state::DiskEntry::name);
    if (entry == entries.end()) return {};
    return engine::space_backend_ids(space, *entry).value_or(std::vector<std::string>{});
}

}  // namespace

Task<std::vector<StorageChoice>> import_choices(app::AppState& state) {
    const ImportSpaces spaces = co_await import_spaces(state);
    std::vector<StorageChoice> list;
    if (spaces.local) {
        list.push_back(local_choice(std::string(app::kLocalSpace)));
        co_await append_disk_storages(list, *spaces.local, app::kLocalSpace);
    }
    if (!spaces.cloud) {
        // A storage of the user's own only ever receives a disk of the cloud space.
        std::erase_if(list, [](const StorageChoice& choice) { return choice.tipo == kByoTipo; });
        co_return list;
    }
    co_await append_disk_storages(list, *spaces.cloud, app::kCloudSpace);
    co_await append_pending(list, state);
    for (StorageChoice& choice : list) {
        if (choice.tipo == kByoTipo) choice.space = app::kCloudSpace;
    }
    co_return list;
}

Task<std::expected<std::vector<StorageChoice>, std::string>> move_choices(app::AppState& state,
                                                                          std::string space_text,
                                                                          std::string name) {
    const auto space = co_await chosen_space(state, space_text);
    if (!space) co_return std::unexpected(space.error());
    const auto entries = co_await state::load_active_disk_entries((*space)->records());
    if (!entries) co_return std::unexpected(entries.error().message());
    const std::vector<std::string> on = current_ids(**space, *entries, name);
    const bool cloud = space_text == app::kCloudSpace;

    std::vector<StorageChoice> list;
    if (!cloud && std::ranges::find(on, engine::backend_id(**space)) == on.end()) {
        list.push_back(local_choice(space_text));
    }
    append(list, storage_choices(**space, *entries, space_text, list));
    if (cloud) {
        co_await append_pending(list, state);
    } else {
        // A move keeps a disk in its space: a local disk can only go to this computer's folder.
        std::erase_if(list, [](const StorageChoice& choice) { return choice.tipo != kLocalTipo; });
    }
    std::erase_if(list, [&](const StorageChoice& choice) {
        return std::ranges::find(on, choice.id) != on.end();
    });
    co_return list;
}

}  // namespace velmora::commands
