#include <gtest/gtest.h>

#include <map>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/account/recovery_key.hpp>
#include <velmora/commands/testing/error_contract.hpp>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/cp-client/opaque_login.hpp>
#include <velmora/state/account_storage.hpp>
#include <velmora/state/local_account.hpp>
#include <velmora/storage/forwarding_store.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/types/text_bytes.hpp>

#include "../../src/account/service_password.hpp"
#include "account_fixture.hpp"

namespace velmora::commands::account_kill_points_test {
namespace {

using storage::testing::run_task;
using testing::AccountCommandsTest;
using testing::failed;

constexpr std::string_view kEmail = "ada@example.com";
constexpr std::string_view kCurrent = "una-password";
constexpr std::string_view kNew = "la-nuova-password";

std::string cloud_password_refused() {
    return app::i18n_error("err.cloud.pw_errata", {}, "Password del cloud non corretta.");
}

using Objects = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

// The local store as the command sees it: every put is noted, in order, with the number of
// record puts the service had received by then; the put numbered `failing` fails.
class NotingStore final : public storage::ForwardingStore {
  public:
    struct Put {
        std::string key;
        std::vector<std::uint8_t> bytes;
        std::size_t service_puts_before = 0;
    };

    NotingStore(std::shared_ptr<storage::BlobStore> inner,
                std::function<std::size_t()> service_puts)
        : ForwardingStore(std::move(inner)), service_puts_(std::move(service_puts)) {}

    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        const bool fails = failing == puts.size();
        puts.push_back({std::string(key), {bytes.begin(), bytes.end()}, service_puts_()});
        if (fails) co_return std::unexpected(storage::StorageError::backend("disco pieno"));
        co_return co_await ForwardingStore::put(key, bytes);
    }

    std::vector<Put> puts;
    std::optional<std::size_t> failing;

  private:
    std::function<std::size_t()> service_puts_;
};

// One put of generate_recovery, at either place, in the order the command made them.
struct Step {
    bool at_service = false;
    std::string key;
    std::vector<std::uint8_t> bytes;
};

// A key's text opens the record these objects hold, read as the account's store reads it.
bool opens(const Objects& objects, const std::string& key) {
    auto store = std::make_shared<storage::MemoryStore>();
    for (const auto& [name, bytes] : objects) {
        if (!run_task(store->put(name, bytes))) return false;
    }
    return run_task(
               state::recover_account(store, key, "una-terza-password", app::testing::kCheapKdf))
        .has_value();
}

class AccountKillPoints : public AccountCommandsTest {
  protected:
    void SetUp() override { ASSERT_EQ(page.call("create", {{"password", kCurrent}}), "null"); }

    app::Session& session() { return state->session.session; }

    std::string generate() {
        const auto answer = page.call("generate_recovery", {{"current", kCurrent}});
        EXPECT_TRUE(answer.ok) << answer.text;
        return answer.ok ? nlohmann::json::parse(answer.text).get<std::string>() : std::string();
    }

    bool service_signs_in(std::string_view password) {
        const auto login = run_task(cp_client::opaque_login(
            service.base_url(), kEmail, text_bytes(password), nullptr,
            {.http = std::nullopt, .config = {.ksf = cp_client::identity_ksf}}));
        return login && std::holds_alternative<cp_client::LoginOutcome::Session>(login->value);
    }

    std::shared_ptr<storage::BlobStore> service_copy() {
        return cp_client::cp_client_new(service.base_url(),
                                        crypto::LockedText(service.issue_token()));
    }

    bool copy_opens_with(std::string_view password) {
        return run_task(state::unlock_account(service_copy(), password)).has_value();
    }

    // The record puts the service received so far, in order.
    [[nodiscard]] std::vector<Step> service_puts() const {
        std::vector<Step> puts;
        for (const auto& request : service.requests()) {
            if (request.method != "PUT") continue;
            for (const std::string_view key :
                 {state::kAccountObject, state::kAccountBackupObject}) {
                if (request.target != "/v1/blob?key=" + std::string(key)) continue;
                puts.push_back(
                    {true, std::string(key), {request.body.begin(), request.body.end()}});
            }
        }
        return puts;
    }

    [[nodiscard]] static Objects objects_of(const std::shared_ptr<storage::BlobStore>& store) {
        Objects objects;
        for (const std::string_view key : {state::kAccountObject, state::kAccountBackupObject}) {
            auto bytes = run_task(store->get(key));
            if (bytes) objects.emplace(key, std::move(*bytes));
        }
        return objects;
    }

    struct Made {
        std::optional<std::string> shown;  // the key the command showed, if it did
        std::vector<Step> steps;           // its puts, in order
        std::size_t shown_after = 0;       // the number of steps made before it showed the key
    };

    // generate_recovery with the local store's puts noted (the `failing` one failing) and
    // `on_show` run as the key is shown.
    Made generate_noting(
        std::optional<std::size_t> failing = std::nullopt,
        const std::function<void()>& on_show = [] {}) {
        const std::size_t service_before = service_puts().size();
        const auto service_seen = [this, service_before] {
            return service_puts().size() - service_before;
        };
        const auto local = session().local_store;
        auto noting = std::make_shared<NotingStore>(local, service_seen);
        noting->failing = failing;
        session().local_store = noting;
        Made made;
        std::size_t service_at_show = 0;
        const auto result =
            run_task(generate_recovery(*state, kCurrent, [&](const crypto::LockedText& key) {
                made.shown = std::string(key.view());
                made.shown_after = noting->puts.size();
                service_at_show = service_seen();
                on_show();
            }));
        session().local_store = local;
        EXPECT_EQ(result.has_value(), made.shown.has_value());

        const auto at_service = service_puts();
        std::size_t next_service = service_before;
        const auto service_up_to = [&](std::size_t count) {
            for (; next_service < service_before + count; ++next_service)
                made.steps.push_back(at_service[next_service]);
        };
        for (std::size_t at = 0; at < noting->puts.size(); ++at) {
            if (made.shown && at == made.shown_after) {
                service_up_to(service_at_show);
                made.shown_after = made.steps.size();
            }
            service_up_to(noting->puts[at].service_puts_before);
            made.steps.push_back({false, noting->puts[at].key, noting->puts[at].bytes});
        }
        service_up_to(at_service.size() - service_before);
        return made;
    }

    // Linked with kCurrent, then a recovery sets kNew on this computer alone.
    void recover_leaving_the_cloud_behind() {
        use_service_override();
        ASSERT_EQ(page.call("cloud_connect", {{"email", kEmail}, {"password", kCurrent}}), "false");
        const std::string key = generate();
        ASSERT_EQ(page.call("recover", {{"recoveryKey", key}, {"newPassword", kNew}}), "null");
    }

    // After the recovery, a relink killed once the service took kNew, before its copy followed.
    void kill_a_relink_after_a_recovery() {
        recover_leaving_the_cloud_behind();
        const auto& client = *session().cloud->client;
        const auto registered = run_task(register_service_password(
            client, kEmail, text_bytes(kNew), {.ksf = cp_client::identity_ksf}));
        ASSERT_TRUE(registered.result) << registered.result.error().message();
    }

    // The restart: signed out, then unlocked with kNew, which leaves the cloud off.
    void unlock_again() {
        session().cloud.reset();
        session().local_space.reset();
        session().user_key.reset();
        EXPECT_EQ(page.call("login", {{"password", kNew}}), "false");
        EXPECT_FALSE(session().cloud && session().cloud->online);
    }

    testing::Answer relink(std::string_view cloud_password) {
        return page.call("cloud_relink", {{"cloudPassword", cloud_password}, {"password", kNew}},
                         std::chrono::seconds(20));
    }
};

// A kill once the service took the new password, before either copy of the record followed: the
// next unlock with the current password is local only, and a relink with the new one as the
// cloud's password brings the three back to one password.
TEST_F(AccountKillPoints, AKillAfterTheServicesPasswordIsMendedByARelink) {
    use_service_override();
    ASSERT_EQ(page.call("cloud_connect", {{"email", kEmail}, {"password", kCurrent}}), "false");
    const auto& client = *session().cloud->client;
    const auto registered = run_task(register_service_password(client, kEmail, text_bytes(kNew),
                                                               {.ksf = cp_client::identity_ksf}));
    ASSERT_TRUE(registered.result) << registered.result.error().message();
    ASSERT_TRUE(service_signs_in(kNew));

    session().cloud.reset();
    session().local_space.reset();
    session().user_key.reset();
    EXPECT_EQ(page.call("login", {{"password", kNew}}).ok, false);
    EXPECT_EQ(page.call("login", {{"password", kCurrent}}), "false");
    EXPECT_FALSE(session().cloud && session().cloud->online);

    EXPECT_EQ(page.call("cloud_relink", {{"cloudPassword", kNew}, {"password", kCurrent}},
                        std::chrono::seconds(20)),
              "false");
    EXPECT_TRUE(service_signs_in(kCurrent));
    EXPECT_TRUE(session().cloud && session().cloud->online);
}

// After a recovery the cloud keeps the password from before while the computer has a new one;
// a relink is killed once the service took the new password, before its copy followed. One of
// the two passwords the user knows must link the account again.
TEST_F(AccountKillPoints, AKilledRelinkAfterARecoveryLeavesAWayBackToTheCloud) {
    kill_a_relink_after_a_recovery();
    unlock_again();
    const auto with_new = relink(kNew);
    const auto with_old = relink(kCurrent);
    EXPECT_TRUE(with_new.ok || with_old.ok) << with_new.text << " / " << with_old.text;
    EXPECT_TRUE(session().cloud && session().cloud->online);
}

// The relink after that kill stops at its copy's save: the service goes back to the password its
// copy still opens with, so the two open with one password again, and that password links the
// account once the copy can be saved.
TEST_F(AccountKillPoints, ARelinkWhoseCopyIsNotSavedPutsTheServiceBackWithItsCopy) {
    kill_a_relink_after_a_recovery();
    unlock_again();
    service.script({.method = "PUT", .path = "/v1/blob", .key = "account", .status = 500});
    const auto stopped = relink(kCurrent);
    service.clear_faults();
    ASSERT_FALSE(stopped.ok);
    EXPECT_EQ(testing::parse_error_string(stopped.text).key, "err.cloud.identita_aggiorna")
        << stopped.text;
    EXPECT_TRUE(service_signs_in(kCurrent));
    EXPECT_FALSE(service_signs_in(kNew));
    EXPECT_TRUE(copy_opens_with(kCurrent));

    EXPECT_EQ(relink(kCurrent), "false");
    EXPECT_TRUE(session().cloud && session().cloud->online);
    EXPECT_TRUE(service_signs_in(kNew));
    EXPECT_TRUE(copy_opens_with(kNew));
}

// A relink stopped once the service's copy took the local password, the service still at the one
// from before: the cloud password signs in, the local one opens the copy.
TEST_F(AccountKillPoints, ACopyAlreadyUnderTheLocalPasswordIsOpenedWithIt) {
    recover_leaving_the_cloud_behind();
    ASSERT_TRUE(
        run_task(state::replicate_account_record(service_copy(), session().local_store, true)));
    unlock_again();
    EXPECT_EQ(relink(kCurrent), "false");
    EXPECT_TRUE(session().cloud && session().cloud->online);
    EXPECT_TRUE(service_signs_in(kNew));
    EXPECT_TRUE(copy_opens_with(kNew));
}

// A cloud password the service refuses and the copy does not open with is refused as a wrong
// one, even where the local password signs in, and changes nothing.
TEST_F(AccountKillPoints, AWrongCloudPasswordIsRefusedWhicheverPasswordTheServiceTakes) {
    kill_a_relink_after_a_recovery();
    unlock_again();
    EXPECT_EQ(relink("non-quella"), failed(cloud_password_refused()));
    EXPECT_TRUE(service_signs_in(kNew));
    EXPECT_TRUE(copy_opens_with(kCurrent));

    ASSERT_EQ(relink(kCurrent), "false");
    EXPECT_EQ(relink("non-quella"), failed(cloud_password_refused()));
    EXPECT_TRUE(service_signs_in(kNew));
    EXPECT_TRUE(copy_opens_with(kNew));
}

}  // namespace
}  // namespace velmora::commands::account_kill_points_test

namespace velmora::commands::account_kill_points_test {
namespace {

class RecoveryKeyKillPoints : public AccountKillPoints {
  protected:
    void SetUp() override {
        AccountKillPoints::SetUp();
        connect_new_account(kEmail, kCurrent);
        old_key = generate();
        ASSERT_EQ(page.call("has_recovery"), "true");
    }

    // The key that must open both records now: the one just shown, else the one before.
    void expect_the_users_key_opens(const Made& made, const std::string& what) {
        const std::string& key = made.shown ? *made.shown : old_key;
        EXPECT_TRUE(opens(objects_of(session().local_store), key)) << what << ", here";
        EXPECT_TRUE(opens(objects_of(service_copy()), key)) << what << ", at the service";
        if (made.shown) old_key = *made.shown;
    }

    std::string old_key;
};

// The command cut after each of its puts: what the local store and the service hold then opens
// with the key the user was shown by that point, or else with the one from before.
TEST_F(RecoveryKeyKillPoints, EveryCutLeavesTheKeyTheUserHoldsOpeningBothRecords) {
    const Objects local_before = objects_of(session().local_store);
    const Objects service_before = objects_of(service_copy());
    const Made made = generate_noting();
    ASSERT_TRUE(made.shown);
    ASSERT_GT(made.shown_after, 0U);
    Objects local = local_before;
    Objects at_service = service_before;
    for (std::size_t cut = 0; cut <= made.steps.size(); ++cut) {
        if (cut > 0) {
            const Step& step = made.steps[cut - 1];
            (step.at_service ? at_service : local)[step.key] = step.bytes;
        }
        const bool shown = cut >= made.shown_after;
        const std::string& held = shown ? *made.shown : old_key;
        const std::string& other = shown ? old_key : *made.shown;
        EXPECT_TRUE(opens(local, held)) << "cut " << cut << ", here";
        EXPECT_TRUE(opens(at_service, held)) << "cut " << cut << ", at the service";
        if (cut == made.steps.size()) {
            EXPECT_FALSE(opens(local, other)) << "the old key is retired here";
            EXPECT_FALSE(opens(at_service, other)) << "the old key is retired at the service";
        }
    }
}

// Each put failing alone, one command after another: the key shown opens both records, and
// with none shown the key from before still does.
TEST_F(RecoveryKeyKillPoints, AFailingPutAtAnyStepLeavesTheKeyTheUserHoldsOpeningBothRecords) {
    const Made plain = generate_noting();
    ASSERT_TRUE(plain.shown);
    old_key = *plain.shown;
    std::size_t local_index = 0;
    for (std::size_t at = 0; at < plain.steps.size(); ++at) {
        const Step& step = plain.steps[at];
        const std::string what = std::string(step.at_service ? "service " : "local ") + step.key +
                                 (at < plain.shown_after ? " before" : " after") + " the key";
        const cp_client::testing::RouteFault fault{
            .method = "PUT", .path = "/v1/blob", .key = step.key, .status = 500};
        Made made;
        if (!step.at_service) {
            made = generate_noting(local_index++);
        } else if (at < plain.shown_after) {
            service.script(fault);
            made = generate_noting(std::nullopt, [this] { service.clear_faults(); });
        } else {
            made = generate_noting(std::nullopt, [&] { service.script(fault); });
        }
        service.clear_faults();
        expect_the_users_key_opens(made, what);
    }
}

}  // namespace
}  // namespace velmora::commands::account_kill_points_test
