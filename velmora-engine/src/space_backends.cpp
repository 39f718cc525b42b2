/*
 * Turns the back-end descriptions in the catalog into open back ends. Each description gets an
 * account number and goes through the space's factory, and results with the same id are merged
 * into one shared instance. An entry without descriptions stands for the space's default back end,
 * which needs no factory. Order matters here, since account numbers follow the order in which
 * descriptions are met.
 */
#include <algorithm>
#include <velmora/engine/space_backends.hpp>

namespace velmora::engine {

namespace {

using storage::BackendConfig;

// Numbers the distinct descriptions of each kind in the order they are first met, from 1.
// Accounts named by their linked-account text are left out, so the ids of the others stay
// those their placements were written under when such an account joins the list.
class AccountNumbers {
  public:
    // Account numbers count within a kind, and an equal description gets its earlier number back.
    // Two accounts X and Y of one kind and Z of another, met as X, Z, Y, X, are numbered 1, 1, 2,
    // 1. Zero marks a linked account.
    unsigned number(const BackendConfig& config) {
        if (!storage::linked_account(config).empty()) return 0;
        const auto same = [&](const BackendConfig* seen) { return *seen == config; };
        if (std::ranges::none_of(seen_, same)) seen_.push_back(&config);
        unsigned account = 0;
        for (const BackendConfig* seen : seen_) {
            if (seen->index() == config.index()) ++account;
            // Stops after the count, so that the description itself is included and numbering
            // starts at 1.
            if (*seen == config) break;
        }
        return account;
    }

  private:
    std::vector<const BackendConfig*> seen_;  // the descriptions outlive the numbering
};

// The back end of `list` with the id of `backend`, added at the end when there is none.
const std::shared_ptr<storage::StorageBackend>& present_or_added(
    state::BackendList& list, std::shared_ptr<storage::StorageBackend> backend) {
    // Read before the pointer may be moved into the list. The reference answered points into
    // `list` and holds until the list next grows.
    const std::string id = backend->id();
    const auto found =
        std::ranges::find_if(list, [&](const auto& present) { return present->id() == id; });
    if (found != list.end()) return *found;
    return list.emplace_back(std::move(backend));
}

// Comparing pointers is enough here, because `present_or_added` answers the same instance for the
// same id.
void add_once(state::BackendList& list, const std::shared_ptr<storage::StorageBackend>& backend) {
    if (std::ranges::find(list, backend) == list.end()) list.push_back(backend);
}

// Opens each description into `list`; answers the back ends standing for the descriptions,
// each once, in their order.
std::expected<state::BackendList, state::CoreError> open_into(
    const Space& space, std::span<const BackendConfig> configs, AccountNumbers& accounts,
    state::BackendList& list) {
    const state::BackendFactory& factory = space.backend_factory();
    // An empty list passes even without a factory, which lets a disk on the default back end be
    // resolved in a space that has none.
    if (!configs.empty() && !factory) {
        return std::unexpected(state::CoreError(state::CoreError::Kind::BackendFactoryMissing));
    }
    state::BackendList standing;
    for (const BackendConfig& config : configs) {
        auto opened = factory(config, accounts.number(config));
        // Back ends opened before the failure stay in `list`; both callers drop the list when they
        // get an error.
        if (!opened)
            return std::unexpected(state::CoreError::from_storage(std::move(opened.error())));
        add_once(standing, present_or_added(list, std::move(*opened)));
    }
    return standing;
}

}  // namespace

std::expected<state::BackendList, state::CoreError> resolve_backend_spec_list(
    const Space& space, std::span<const BackendConfig> specs) {
    if (!space.backend_factory()) {
        return std::unexpected(state::CoreError(state::CoreError::Kind::BackendFactoryMissing));
    }
    AccountNumbers accounts;
    state::BackendList list;
    auto opened = open_into(space, specs, accounts, list);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // The list started empty, so it holds the same back ends as `opened`, in the same order.
    return list;
}

std::expected<state::BackendList, state::CoreError> resolve_backend_specs(
    const Space& space, const state::DiskEntry& entry) {
    return resolve_backend_spec_list(space, entry.backends);
}

std::expected<state::BackendList, state::CoreError> disk_backends(const Space& space,
                                                                  const state::DiskEntry& entry) {
    if (entry.backends.empty()) return state::BackendList{space.default_backend()};
    return resolve_backend_specs(space, entry);
}

// Opens the disk's own back ends and those it is moving to as one set. `backends` holds both
// without repeats and `move_target` points at instances within it: own ids x, y with destination
// y, z give x, y, z and y, z.
std::expected<DiskBackendSet, state::CoreError> disk_backends_with_move_target(
    const Space& space, const state::DiskEntry& entry) {
    DiskBackendSet set;
    // One numbering serves both lists, so an account named in both keeps its number and a new one
    // in the destination counts on from the disk's own.
    AccountNumbers accounts;
    if (entry.backends.empty()) set.backends.push_back(space.default_backend());
    auto own = open_into(space, entry.backends, accounts, set.backends);
    if (!own) return std::unexpected(std::move(own.error()));
    if (!entry.spostamento) return set;

    const auto& destination = entry.spostamento->destinazione;
    // An empty destination means a move to the default back end, just as an empty list does for
    // the disk itself.
    if (destination.empty()) {
        set.move_target.push_back(present_or_added(set.backends, space.default_backend()));
        return set;
    }
    auto target = open_into(space, destination, accounts, set.backends);
    if (!target) return std::unexpected(std::move(target.error()));
    set.move_target = std::move(*target);
    return set;
}

std::expected<BackendSet, state::CoreError> resolve_backend_set(
    const Space& space, std::span<const BackendConfig> specs, std::uint8_t data,
    std::uint8_t parity) {
    if (specs.empty()) return BackendSet{{space.default_backend()}, data, parity};
    auto backends = resolve_backend_spec_list(space, specs);
    if (!backends) return std::unexpected(std::move(backends.error()));
    return BackendSet{std::move(*backends), data, parity};
}

std::expected<std::string, state::CoreError> attach_backend(const Space& space,
                                                            const BackendConfig& config) {
    auto backends = resolve_backend_spec_list(space, std::span(&config, 1));
    if (!backends) return std::unexpected(std::move(backends.error()));
    // One description yields exactly one back end, so the front is there once resolving has
    // succeeded.
    return backends->front()->id();
}

std::string backend_id(const Space& space) {
    return space.default_backend()->id();
}

std::expected<std::vector<std::string>, state::CoreError> space_backend_ids(
    const Space& space, const state::DiskEntry& entry) {
    auto backends = disk_backends(space, entry);
    if (!backends) return std::unexpected(std::move(backends.error()));
    std::vector<std::string> ids;
    ids.reserve(backends->size());
    for (const auto& backend : *backends) ids.push_back(backend->id());
    return ids;
}

}  // namespace velmora::engine
