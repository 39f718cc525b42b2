/*
 * Signs a session in to the cloud and leaves the resulting space in session.cloud. With a client
 * from the sign-in, online_session reconciles the account key, saves what this device keeps and
 * opens the cloud space; without one, open_offline_space works from the local key. Order matters
 * on the online path, because reconciliation may replace session.user_key, which the records saved
 * afterwards depend on. Once the cloud session is in place, local leftovers are tidied, and the
 * result tells whether the local account was replaced.
 */
#include <fmt/format.h>

#include <chrono>
#include <velmora/app/account_reconcile.hpp>
#include <velmora/app/cloud_cache_dir.hpp>
#include <velmora/app/cloud_cache_store.hpp>
#include <velmora/app/cloud_identity.hpp>
#include <velmora/app/cloud_key_record.hpp>
#include <velmora/app/cloud_sign_in.hpp>
#include <velmora/app/identity_record_step.hpp>
#include <velmora/app/offline_space.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/trusted_device.hpp>
#include <velmora/app/unix_clock.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/cp-client/email_verification_records.hpp>
#include <velmora/cp-client/endpoint_table.hpp>
#include <velmora/engine/disk_local_dirs.hpp>
#include <velmora/engine/disk_purge.hpp>
#include <velmora/state/backend_opener.hpp>
#include <velmora/state/disk_catalog.hpp>

#include "cached_disks_prune.hpp"

namespace velmora::app {
namespace {

using Clock = std::chrono::steady_clock;
using StepOutcome = std::expected<bool, std::string>;

constexpr std::uint32_t kObjectLockDays = 30;

// Each line gives the milliseconds since this object was made, not since the line before: 150
// followed by 400 means the second step took 250. The steady clock keeps these figures free of
// changes to the system time.
class ElapsedLines {
  public:
    void line(std::string_view name, std::string_view note) const {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
        log_timing(fmt::format("establish.{} ms={} ({})", name, ms, note));
    }

  private:
    Clock::time_point start_ = Clock::now();
};

// Best effort: the mail goes out only when the service answered that the address is unverified.
Task<void> ask_email_verification(const cp_client::CpClient& client, std::string_view email) {
    const cp_client::EndpointSession session{client.base_url(), client.token().get(),
                                             &client.http()};
    cp_client::EndpointCall status_call;
    const auto status = co_await cp_client::call_endpoint(
        session, cp_client::EndpointId::VerifyStatus, status_call);
    if (!status) co_return;
    const auto verified = cp_client::read_verify_status_resp(status->body);
    // An answer that cannot be read ends here just like a verified address, so no mail is
    // requested on a guess.
    if (!verified || verified->verified) co_return;
    const auto body = cp_client::json_email({std::string(email)});
    if (!body) co_return;
    cp_client::EndpointCall request_call{.json_body = *body};
    (void)co_await cp_client::call_endpoint(session, cp_client::EndpointId::VerifyRequest,
                                            std::move(request_call));
}

// The client is both the space's store and the opener's account client. The mirror, the chunk
// cache and the pending folder all lie under the same cache folder of the account. The cache is
// opened first, since its failure is the one that stops the work before a space is made.
std::expected<std::shared_ptr<engine::Space>, std::string> cloud_space(
    std::shared_ptr<const crypto::LockedKey> key, std::shared_ptr<cp_client::CpClient> client,
    const Session& session, std::string_view email) {
    auto cache = open_cloud_cache(email);
    if (!cache) return std::unexpected(cache.error());
    const std::filesystem::path folder = cloud_cache_dir(email);
    state::BackendOpener opener;
    opener.object_lock = true;
    opener.retention_days = kObjectLockDays;
    opener.local_backend = session.local_backend;
    opener.account_client = client;
    auto space = engine::new_space(std::move(key), client, session.local_backend);
    engine::set_space_mirror_store(*space, std::move(*cache));
    engine::set_space_chunk_cache(*space, folder / "chunks", engine::kChunkCacheBudget);
    engine::set_space_pending_dir(*space, folder / "pending");
    engine::set_space_backend_factory(*space, std::move(opener));
    return space;
}

// The account's key is kept beside its cache only while it is not this computer's own.
void keep_cloud_key(const Session& session, std::string_view email, const crypto::LockedKey& key) {
    // After an adoption the session's key equals the cloud key, so the first branch runs; with a
    // local space that kept its own key the two differ and the second one does.
    if (std::ranges::equal(key.view(), session.user_key->view())) {
        forget_cloud_key(email);
    } else {
        save_cloud_key(email, session.user_key->view(), key.view());
    }
}

Task<std::expected<CloudSession, std::string>> online_session(
    Session& session, std::shared_ptr<cp_client::CpClient> client, std::string_view email,
    std::string_view password, PasswordCheck& check, CloudSignIn& signed_in, bool& replaced,
    const ElapsedLines& lines) {
    auto key = co_await reconcile_account_record(client, session, password, check, replaced);
    // Sealed under the key in force now, which an adoption may just have changed.
    if (signed_in.device_secret) {
        save_trusted_device(email, session.user_key->view(), signed_in.device_secret->view());
    }
    // Looked at only now, so a device secret from a successful sign-in is saved even when the
    // reconciliation fails.
    if (!key) co_return std::unexpected(key.error());
    keep_cloud_key(session, email, **key);
    lines.line("identity", "account_exists + core_login cloud Argon2id + escrow");

    co_await ensure_identity_record(client, *key);
    co_await ask_email_verification(*client, email);
    lines.line("extras", "identity + verifica email");

    auto space = cloud_space(*key, client, session, email);
    if (!space) co_return std::unexpected(space.error());
    // This load is a probe, and its entries are not used. Only a failure whose message contains
    // "commitment" ends the sign-in, reported as a foreign cloud key; after any other failure the
    // session still opens. The test rests on that word in the error text, so the two must change
    // together.
    const auto catalog = co_await state::load_disk_catalog((*space)->records());
    if (!catalog && catalog.error().message().find("commitment") != std::string::npos) {
        co_return std::unexpected(std::string(kForeignCloudKeyText));
    }
    lines.line("catalog", "load_catalog cloud");
    co_return CloudSession{std::string(email), "", std::move(*space), std::move(client), true};
}

// Removes local leftovers of disks the cloud catalog no longer lists; a catalog that does not
// load removes nothing.
Task<void> tidy_local_caches(const CloudSession& cloud) {
    // The purge needs the service, so it is left out offline. It runs before the catalog is read,
    // so that the lists below already reflect what it removed.
    if (cloud.online) {
        (void)co_await engine::purge_expired_disks(*cloud.space, unix_now_secs(),
                                                   engine::kDiskTrashRetentionSecs);
    }
    if (const auto entries = co_await state::load_disk_catalog(cloud.space->records())) {
        engine::remove_orphan_disk_dirs(*cloud.space, *entries);
    }
    // Read anew, so the prune works from a list loaded just before it deletes and not from the one
    // used above.
    if (const auto entries = co_await state::load_disk_catalog(cloud.space->records())) {
        prune_cached_disks(cloud_cache_dir(cloud.email) / "disks", *entries);
    }
}

}  // namespace

Task<StepOutcome> establish_cloud_identity(Session& session, std::string_view base_url,
                                       std::string_view email, std::string_view password,
                                       CloudIdentityOptions options) {
    // Both paths need the local key: offline it opens the space, online it is compared with the
    // cloud key.
    if (!session.user_key) {
        co_return std::unexpected(
            i18n_error("err.non_autenticato_locale", {}, "Accedi prima al tuo spazio locale."));
    }
    const ElapsedLines lines;
    // Passed by reference to the sign-in and then to the reconciliation, so what the first learns
    // about the password reaches the second.
    PasswordCheck check = PasswordCheck::NotChecked;
    auto signed_in = co_await sign_in_to_cloud(session, base_url, email, password, check, options);
    if (!signed_in) co_return std::unexpected(signed_in.error());
    lines.line("cp_login", fmt::format("login/register control-plane, online={}",
                                       signed_in->client != nullptr));

    // Stays false offline, since only an adoption during reconciliation sets it.
    bool replaced = false;
    std::expected<CloudSession, std::string> cloud;
    if (signed_in->client) {
        cloud = co_await online_session(session, signed_in->client, email, password, check,
                                        *signed_in, replaced, lines);
    } else {
        cloud = open_offline_space(session.user_key, std::string(email), session.local_backend);
    }
    // On failure session.cloud is left as it was before the call.
    if (!cloud) co_return std::unexpected(cloud.error());
    // Stored before the tidying, which works on the session's own copy; the tidying returns no
    // result, so it cannot turn a successful sign-in into an error return.
    session.cloud = std::move(*cloud);

    co_await tidy_local_caches(*session.cloud);
    lines.line("total", "reaper cloud + prune inclusi");
    co_return replaced;
}

}  // namespace velmora::app
