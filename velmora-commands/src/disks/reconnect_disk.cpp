/*
 * Gives a disk the provider token the user has newly linked and puts the disk back in use. The
 * catalog entry names the provider, the session slot supplies the token, and the matching storages
 * are tried with it before the catalog is rewritten. Only then is the slot emptied, the
 * re-authentication mark cleared and the disk remounted. A failure up to the catalog write leaves
 * slot, mark and mount untouched, while a failed remount comes after the token has been stored.
 */
#include <algorithm>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disk_access/mount_at_letter.hpp>
#include <velmora/commands/disks/chosen_space.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/disks/reconnect_disk.hpp>
#include <velmora/commands/jobs/job_shapes.hpp>
#include <velmora/commands/storage_choice/oauth_provider.hpp>
#include <velmora/commands/texts/storage_refusal_error.hpp>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/engine/space_backends.hpp>
#include <velmora/engine/storage_trial.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_entry_lookup.hpp>

namespace velmora::commands {
namespace {

using RelinkAnswer = std::expected<void, std::string>;

// Pairs the provider name shown in errors with a pointer to the session member holding its token,
// so that reading and emptying a slot need no code per provider. The pointer is applied to the
// session only under the session mutex.
struct RelinkSlot {
    std::string_view display_name;
    std::optional<crypto::LockedText> app::Session::*credential;
};

// Only a disk with a provider back end gets here, so None never does.
RelinkSlot relink_slot(OauthProvider provider) {
    switch (provider) {
        case OauthProvider::GoogleDrive:
            return {"Google Drive", &app::Session::gdrive_credentials};
        case OauthProvider::OneDrive:
            return {"OneDrive", &app::Session::onedrive_credentials};
        // Dropbox is served by the default, so a provider added to the enum without its own case
        // would be given the Dropbox slot.
        default:
            return {"Dropbox", &app::Session::dropbox_credentials};
    }
}

// The live entry of the name, else one of any state.
state::DiskEntry* relink_entry(std::vector<state::DiskEntry>& entries, const std::string& name) {
    // An active entry wins even when an inactive one of the same name comes earlier in the
    // catalog; otherwise the first match in catalog order is taken. The pointer aims into the
    // caller's vector and is valid only while that vector is unchanged.
    if (state::DiskEntry* live = state::find_active_disk_entry(entries, name)) return live;
    const auto any = std::ranges::find(entries, name, &state::DiskEntry::name);
    return any == entries.end() ? nullptr : &*any;
}

template <class Account>
bool set_relink_account_token(storage::BackendConfig& backend, std::string_view token) {
    auto* account = std::get_if<Account>(&backend);
    // The back end holds another account type and is left as it was.
    if (!account) return false;
    account->refresh_token = std::string(token);
    return true;
}

// Whether the back end is the provider's, its token then replaced.
bool replace_provider_token(storage::BackendConfig& backend, OauthProvider provider,
                            std::string_view token) {
    switch (provider) {
        case OauthProvider::Dropbox:
            return set_relink_account_token<storage::config::Dropbox>(backend, token);
        case OauthProvider::GoogleDrive:
            return set_relink_account_token<storage::config::Gdrive>(backend, token);
        case OauthProvider::OneDrive:
            return set_relink_account_token<storage::config::OneDrive>(backend, token);
        case OauthProvider::None:
            return false;
    }
    return false;
}

struct RelinkTarget {
    state::DiskEntry entry;  // as the catalog held it when the re-link began
    OauthProvider provider;
};

// The named disk's entry and its provider, or the refusal.
Task<std::expected<RelinkTarget, std::string>> relink_target(const engine::Space& space,
                                                             const std::string& name) {
    auto entries = co_await state::load_disk_catalog(space.records());
    if (!entries) co_return std::unexpected(entries.error().message());
    const state::DiskEntry* entry = relink_entry(*entries, name);
    if (!entry) {
        co_return std::unexpected(
            app::i18n_error("err.disco.non_trovato", {}, "Disco non trovato."));
    }
    // On a disk that mixes providers only the one returned here is re-linked; the back ends of the
    // others keep their tokens.
    const OauthProvider provider = first_oauth_provider(entry->backends);
    if (provider == OauthProvider::None) {
        co_return std::unexpected(app::i18n_error(
            "err.disco.non_oauth", {},
            "Questo disco non usa un provider OAuth (Dropbox/Google Drive/OneDrive)."));
    }
    // The entry is copied because the pointer aims into a vector that ends with this coroutine.
    co_return RelinkTarget{*entry, provider};
}

// The provider's storages of the disk, opened with the new token and tried before it is stored.
Task<RelinkAnswer> try_relinked_storages(const engine::Space& space, const RelinkTarget& target,
                                         const crypto::LockedText& token) {
    std::vector<storage::BackendConfig> relinked;
    // Each back end is taken by value, so the new token goes into a copy and the target keeps the
    // old one. For a disk with Dropbox, OneDrive and Dropbox back ends, re-linking Dropbox tries
    // two storages and leaves OneDrive out.
    for (storage::BackendConfig backend : target.entry.backends) {
        if (replace_provider_token(backend, target.provider, token.view())) {
            relinked.push_back(std::move(backend));
        }
    }
    auto opened = engine::resolve_backend_spec_list(space, relinked);
    if (!opened) co_return std::unexpected(opened.error().message());
    const auto tried = co_await engine::try_disk_storages(*opened, target.entry.id);
    if (!tried) co_return std::unexpected(storage_failure_text(tried.error()));
    co_return RelinkAnswer{};
}

// A copy of the slot's token, or the request to link the provider first.
Task<std::expected<crypto::LockedText, std::string>> relink_slot_token(app::AppState& app_state,
                                                                       OauthProvider provider) {
    const RelinkSlot slot = relink_slot(provider);
    // Held until the return, which is why the token is copied out: the storage trial and the
    // catalog write then run without the session mutex.
    const auto session = co_await app_state.session.mutex.lock();
    const auto& token = app_state.session.session.*slot.credential;
    if (!token) {
        const app::ErrorParameter parameters[] = {{"provider", slot.display_name}};
        co_return std::unexpected(app::i18n_error(
            "err.oauth.collega_prima", parameters,
            "Collega prima l'account " + std::string(slot.display_name) + ", poi riconnetti."));
    }
    co_return crypto::LockedText(token->view());
}

Task<RelinkAnswer> store_relinked_token(const engine::Space& space, const std::string& name,
                                        OauthProvider provider, const crypto::LockedText& token) {
    const auto written = co_await state::update_disk_catalog(
        space.records(),
        [&](std::vector<state::DiskEntry>& entries) -> std::expected<void, state::CoreError> {
            // Looked up afresh in the list being updated, since the catalog may have changed after
            // the target was read.
            state::DiskEntry* entry = relink_entry(entries, name);
            if (!entry)
                return std::unexpected(state::CoreError(state::CoreError::Kind::DiskNotFound));
            bool replaced = false;
            for (storage::BackendConfig& backend : entry->backends) {
                // The call stands left of the or, so it runs for each back end. With the operands
                // swapped, a disk with two Dropbox back ends would get the new token only in the
                // first.
                replaced = replace_provider_token(backend, provider, token.view()) || replaced;
            }
            // Reached when the entry found now has no back end of that provider, for example
            // because it changed during the trial.
            if (!replaced) {
                return std::unexpected(state::CoreError::serialization(
                    "il disco non ha un backend OAuth (Dropbox/Google Drive/OneDrive) da "
                    "riconnettere"));
            }
            return {};
        });
    if (!written) co_return std::unexpected(written.error().message());
    co_return RelinkAnswer{};
}

// Empties the slot while it still holds the token just stored.
Task<void> use_up_relink_token(app::AppState& app_state, OauthProvider provider,
                               const crypto::LockedText& token) {
    const RelinkSlot slot = relink_slot(provider);
    const auto session = co_await app_state.session.mutex.lock();
    auto& held = app_state.session.session.*slot.credential;
    // The mutex was free during the trial and the write, so another link may have put a newer
    // token here; the comparison keeps that one for later use.
    if (held && held->view() == token.view()) held.reset();
}

// The disk's handle, taken out of the mounted-disks table; null when it is not there.
std::shared_ptr<mount::MountHandle> take_relinked_mount(app::AppState& app_state,
                                                        const app::DiskKey& key) {
    return app_state.mounts.with([&](auto& mounts) -> std::shared_ptr<mount::MountHandle> {
        const auto found = mounts.find(key);
        if (found == mounts.end()) return nullptr;
        // Moved out before the erase, so that erasing the entry does not release the handle while
        // the table is being visited.
        auto handle = std::move(found->second);
        mounts.erase(found);
        return handle;
    });
}

// The handle's last reference drops on the pool thread, which runs its unmount there.
Task<JobResult<void>> relink_release_job(boost::asio::any_io_executor pool,
                                         std::shared_ptr<mount::MountHandle> handle) {
    return run_direct_job(pool, [handle = std::move(handle)]() mutable -> JobResult<void> {
        // Drops the reference while the job runs, not whenever the job object happens to be
        // destroyed.
        handle.reset();
        return {};
    });
}

Task<RelinkAnswer> remount_relinked(app::AppState& app_state, boost::asio::any_io_executor pool,
                                    const std::string& name, const std::string& space) {
    auto handle = take_relinked_mount(app_state, app::disk_key(space, name));
    // A disk that is not in the table needs no remount, and the re-link is already complete.
    if (!handle) co_return RelinkAnswer{};
    // Read before the handle is moved away below. A handle without a host has no drive to return
    // to, so it is released and not mounted again.
    const std::optional<Drive> drive =
        handle->host ? Drive::parse(handle->mount_point) : std::nullopt;
    // Awaited before the new mount, which asks for the same drive the old one was using.
    const auto released = co_await relink_release_job(std::move(pool), std::move(handle));
    if (!released) co_return std::unexpected(app::session_expired_error(released.error()));
    if (!drive) co_return RelinkAnswer{};
    const auto mounted = co_await mount_at_letter(app_state, name, *drive, space);
    if (!mounted) co_return std::unexpected(mounted.error());
    co_return RelinkAnswer{};
}

Task<void> reconnect_byo_disk_body(CommandContext& context, std::string name, std::string space) {
    // The reply waits for the remount too, so an error here can come with the new token already in
    // the catalog.
    const auto outcome = co_await reconnect_byo_disk(*context.state, context.app.blocking_pool(),
                                                     std::move(name), std::move(space));
    reply_outcome(context.call.reply, outcome);
}

}  // namespace

Task<RelinkAnswer> reconnect_byo_disk(app::AppState& app_state,
                                      boost::asio::any_io_executor blocking_pool, std::string name,
                                      std::string space) {
    std::optional<RelinkTarget> target;
    {
        // The chosen space lives only in this block and is let go before the session mutex is
        // taken; the second block chooses it again. The target is a copy and so outlives it.
        const auto chosen = co_await chosen_space(app_state, space);
        if (!chosen) co_return std::unexpected(chosen.error());
        auto found = co_await relink_target(**chosen, name);
        if (!found) co_return std::unexpected(found.error());
        target = std::move(*found);
    }
    const OauthProvider provider = target->provider;
    const auto token = co_await relink_slot_token(app_state, provider);
    if (!token) co_return std::unexpected(token.error());
    {
        const auto chosen = co_await chosen_space(app_state, space);
        if (!chosen) co_return std::unexpected(chosen.error());
        const auto tried = co_await try_relinked_storages(**chosen, *target, *token);
        if (!tried) co_return tried;
        const auto stored = co_await store_relinked_token(**chosen, name, provider, *token);
        if (!stored) co_return stored;
    }
    co_await use_up_relink_token(app_state, provider, *token);
    // Cleared before the remount, so a disk that fails to mount again is still no longer marked,
    // its token being stored by then.
    app_state.needs_reauth->with(
        [&](std::set<app::DiskKey>& marks) { marks.erase(app::disk_key(space, name)); });
    co_return co_await remount_relinked(app_state, std::move(blocking_pool), name, space);
}

CommandRow reconnect_byo_disk_row() {
    return async_command<reconnect_byo_disk_body>("reconnect_byo_disk", Arg<Text>{"name"},
                                                  Arg<Space>{"space"});
}

}  // namespace velmora::commands
