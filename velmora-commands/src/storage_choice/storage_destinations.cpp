/*
 * Offers the storages a new disk can be placed on and turns the chosen id back into backends with
 * a data and parity count. Choices come from the backends of existing disks and from provider
 * accounts the session holds, the latter under a "pending:" id. Both listing functions take the
 * choices already listed, so that nothing is offered twice. Resolving an id tries the attached
 * storages, the pending accounts, the space's default and finally the disk catalog.
 */
#include <algorithm>
#include <array>
#include <optional>
#include <velmora/app/storage_labels.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/storage_choice/backend_dto.hpp>
#include <velmora/commands/storage_choice/storage_destinations.hpp>
#include <velmora/engine/space_backends.hpp>
#include <velmora/state/disk_catalog.hpp>

namespace velmora::commands {
namespace {

// Written by account_cloud_storages and stripped by destination_storage, so both must use the same
// text.
constexpr std::string_view kPendingPrefix = "pending:";
constexpr std::string_view kUnknownDestinationText = "supporto di destinazione sconosciuto";

// A provider whose account the session may hold, in the order the choices list them.
struct LinkedProvider {
    std::string_view kind;
    std::string_view display_name;
    // A pointer to member, so one constant table serves whatever session is current; the listing
    // only tests whether the credential is present.
    std::optional<crypto::LockedText> app::Session::*credential;
    BackendDto (*choice)();
};
const std::array<LinkedProvider, 3> kLinkedProviders = {{
    {"dropbox", "Dropbox", &app::Session::dropbox_credentials,
     [] { return BackendDto(dto::Dropbox{}); }},
    {"gdrive", "Google Drive", &app::Session::gdrive_credentials,
     [] { return BackendDto(dto::Gdrive{}); }},
    {"onedrive", "OneDrive", &app::Session::onedrive_credentials,
     [] { return BackendDto(dto::OneDrive{}); }},
}};

bool has_choice_id(std::span<const StorageChoice> choices, std::string_view id) {
    return std::ranges::any_of(choices,
                               [&](const StorageChoice& choice) { return choice.id == id; });
}

// A disk already deleted, or whose space is being reclaimed, must not lend its backends to a new
// disk.
bool is_live(const state::DiskEntry& entry) {
    return !entry.deleted_at && !entry.reclaiming;
}

// Returns a copy, so the result no longer depends on the map once the callback has ended.
std::optional<storage::BackendConfig> attached_storage(app::AppState& state,
                                                       const std::string& id) {
    return state.attached_storages->with(
        [&](const auto& storages) -> std::optional<storage::BackendConfig> {
            const auto found = storages.find(id);
            if (found == storages.end()) return std::nullopt;
            return found->second;
        });
}

Task<std::expected<DestinationBackends, std::string>> pending_account(app::AppState& state,
                                                                      std::string_view kind) {
    const auto provider = std::ranges::find(kLinkedProviders, kind, &LinkedProvider::kind);
    if (provider == kLinkedProviders.end()) {
        co_return std::unexpected(app::i18n_error("err.supporto.sconosciuto", {},
                                                  "Storage di destinazione sconosciuto."));
    }
    std::expected<storage::BackendConfig, std::string> config;
    {
        // The inner block releases the session mutex before the outcome is examined; the config
        // found is a value of its own.
        const auto guard = co_await state.session.mutex.lock();
        config = require_oauth_account(provider->choice(), state.session.session);
    }
    if (!config) co_return std::unexpected(std::move(config.error()));
    // A single backend takes one data shard and no parity.
    co_return DestinationBackends{{std::move(*config)}, 1, 0};
}

Task<std::expected<DestinationBackends, std::string>> catalog_disk_storage(
    const std::string& id, const engine::Space& space) {
    const auto entries = co_await state::load_disk_catalog(space.records());
    if (!entries) co_return std::unexpected(entries.error().message());
    std::optional<std::string> unopened;
    for (const state::DiskEntry& entry : *entries) {
        if (!is_live(entry) || entry.backends.empty()) continue;
        const auto ids = engine::space_backend_ids(space, entry);
        if (!ids) {
            // One unreadable entry does not end the search, since a later disk may still match.
            // Only the first failure is kept, to be reported if nothing matches.
            if (!unopened) unopened = ids.error().message();
            continue;
        }
        if (std::ranges::find(*ids, id) != ids->end()) {
            // The new disk takes over the whole backend list and the data and parity counts of the
            // matching disk, not just the backend whose id was chosen.
            co_return DestinationBackends{entry.backends, entry.ec.first, entry.ec.second};
        }
    }
    co_return std::unexpected(unopened.value_or(std::string(kUnknownDestinationText)));
}

}  // namespace

std::vector<StorageChoice> storage_choices(const engine::Space& space,
                                           std::span<const state::DiskEntry> disks,
                                           std::string_view space_name,
                                           std::span<const StorageChoice> listed) {
    std::vector<StorageChoice> found;
    for (const state::DiskEntry& disk : disks) {
        if (disk.backends.empty()) continue;
        const auto ids = engine::space_backend_ids(space, disk);
        // A disk whose ids cannot be worked out is left out of the choices rather than failing the
        // whole list.
        if (!ids) continue;
        const std::optional<std::string> label = app::describe_storages(disk.backends);
        for (const std::string& id : *ids) {
            // Checks both lists, because two disks may share a backend. If a disk has ids a and b
            // and a is already listed, only b is added; the label describes all of that disk's
            // backends.
            if (has_choice_id(listed, id) || has_choice_id(found, id)) continue;
            found.push_back(StorageChoice{id, "byo", label, std::string(space_name)});
        }
    }
    return found;
}

Task<std::vector<StorageChoice>> account_cloud_storages(app::AppState& state,
                                                        std::span<const StorageChoice> listed) {
    std::vector<StorageChoice> found;
    const auto guard = co_await state.session.mutex.lock();
    for (const LinkedProvider& provider : kLinkedProviders) {
        if (!(state.session.session.*provider.credential)) continue;
        // Matched on the display name rather than the id, so a storage listed under another id
        // still hides the pending choice of the same provider.
        const bool shown = std::ranges::any_of(listed, [&](const StorageChoice& choice) {
            return choice.provider == provider.display_name;
        });
        if (shown) continue;
        found.push_back(StorageChoice{std::string(kPendingPrefix) + std::string(provider.kind),
                                      "byo", std::string(provider.display_name), "cloud"});
    }
    co_return found;
}

// The id and the space are taken by value: the coroutine's frame keeps them alive while the
// awaited helpers use a view of the one and a reference to the other.
Task<std::expected<DestinationBackends, std::string>> destination_storage(
    std::string id, app::AppState& state, std::shared_ptr<const engine::Space> space) {
    // Attached storages come first, so an id found there is never looked up in the catalog.
    if (auto attached = attached_storage(state, id)) {
        co_return DestinationBackends{{std::move(*attached)}, 1, 0};
    }
    // "pending:gdrive" loses its 8-character prefix and is looked up as "gdrive"; an unknown kind
    // ends in an error, without falling through to the catalog.
    if (id.starts_with(kPendingPrefix)) {
        co_return co_await pending_account(state,
                                           std::string_view(id).substr(kPendingPrefix.size()));
    }
    if (id == "local") {
        // The empty backend list goes with the space's own default data and parity counts.
        co_return DestinationBackends{{}, space->default_data(), space->default_parity()};
    }
    co_return co_await catalog_disk_storage(id, *space);
}

}  // namespace velmora::commands
