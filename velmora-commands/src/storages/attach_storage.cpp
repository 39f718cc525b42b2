/*
 * Attaches a storage chosen by the user to the cloud space and returns it as a choice for new
 * disks. The choice is first completed with the session's account, then tried against the space,
 * and only a storage that passes is kept in the application state. The session mutex is taken
 * separately for the first and last steps and not held during the trial.
 */
#include <velmora/app/space_choice.hpp>
#include <velmora/app/storage_labels.hpp>
#include <velmora/commands/disks/chosen_space.hpp>
#include <velmora/commands/storages/attach_storage.hpp>
#include <velmora/commands/texts/storage_refusal_error.hpp>
#include <velmora/engine/storage_trial.hpp>

namespace velmora::commands {
namespace {

Task<std::expected<storage::BackendConfig, std::string>> stored_description(
    app::AppState& state, const BackendDto& choice) {
    const auto guard = co_await state.session.mutex.lock();
    co_return require_oauth_account(choice, state.session.session);
}

// Under the session mutex, so that a sign-out either comes before (and the credentials are
// refused) or after (and clears them with the rest of the session).
Task<std::expected<void, std::string>> keep_attached(app::AppState& state, const std::string& id,
                                                     storage::BackendConfig config) {
    const auto guard = co_await state.session.mutex.lock();
    // Asked again because the session may have changed during the trial; only the success matters
    // here, the selected space is not used.
    const auto signed_in = app::select_space(state.session.session, app::kCloudSpace);
    if (!signed_in) co_return std::unexpected(signed_in.error());
    state.attached_storages->with(
        [&](auto& storages) { storages.insert_or_assign(id, std::move(config)); });
    co_return std::expected<void, std::string>{};
}

}  // namespace

Task<std::expected<StorageChoice, std::string>> attach_storage(app::AppState& state,
                                                               BackendDto choice) {
    auto config = co_await stored_description(state, choice);
    if (!config) co_return std::unexpected(std::move(config.error()));
    const auto space = co_await chosen_space(state, std::string(app::kCloudSpace));
    if (!space) co_return std::unexpected(space.error());
    auto id = co_await engine::try_attached_storage(**space, *config);
    if (!id) co_return std::unexpected(storage_failure_text(id.error()));
    // Has to be built before the next line moves the configuration away.
    std::optional<std::string> label = app::describe_storages(std::span(&*config, 1));
    const auto kept = co_await keep_attached(state, *id, std::move(*config));
    if (!kept) co_return std::unexpected(kept.error());
    co_return StorageChoice{std::move(*id), "byo", std::move(label), std::string(app::kCloudSpace)};
}

}  // namespace velmora::commands
