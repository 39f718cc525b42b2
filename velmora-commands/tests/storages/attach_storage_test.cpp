#include <velmora/app/sign_out.hpp>
#include <velmora/commands/storage_choice/storage_destinations.hpp>
#include <velmora/commands/testing/error_contract.hpp>
#include <velmora/storage/forwarding_backend.hpp>

#include "../memory_storages.hpp"
#include "storage_space_fixture.hpp"

namespace velmora::commands::attach_storage_test {
namespace {

using testing::Answer;
using testing::ErrorForm;
using testing::failed;
using testing::parse_error_string;
using testing::ParsedError;
using testing::ParsedParameter;
using testing::StorageSpaceTest;

class AttachStorageTest : public StorageSpaceTest {
  protected:
    AttachStorageTest() {
        engine::set_space_backend_factory(*cloud.space,
                                          testing::memory_storages(state::BackendOpener{}));
    }

    Answer attach(const nlohmann::json& backend) {
        return page.call("collega_supporto", {{"backend", backend}});
    }

    static nlohmann::json dav(const std::string& base_url, const std::string& password) {
        return {
            {"kind", "webdav"}, {"base_url", base_url}, {"username", "u"}, {"password", password}};
    }

    std::map<std::string, storage::BackendConfig> attached() {
        return state->attached_storages->with([](const auto& storages) { return storages; });
    }
};

// A storage whose trial write comes after the user signed out: the sign-out runs between the
// trial and the keeping of the credentials.
class SignedOutDuringTrial : public storage::ForwardingBackend {
  public:
    SignedOutDuringTrial(std::shared_ptr<storage::StorageBackend> inner, app::AppState& state)
        : ForwardingBackend(std::move(inner)), state_(state) {}

    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        {
            const auto guard = co_await state_.session.mutex.lock();
            app::forget_signed_in_user(state_);
        }
        co_return co_await ForwardingBackend::put(key, bytes);
    }

  private:
    app::AppState& state_;
};

TEST_F(AttachStorageTest, ASignOutDuringTheTrialLeavesNoCredentialsBehind) {
    engine::set_space_backend_factory(
        *cloud.space,
        [opened = testing::memory_storages(state::BackendOpener{}), this](
            const storage::BackendConfig& config,
            unsigned account) -> storage::Result<std::shared_ptr<storage::StorageBackend>> {
            auto backend = opened(config, account);
            if (!backend) return backend;
            return std::make_shared<SignedOutDuringTrial>(std::move(*backend), *state);
        });
    state->session.session.dropbox_credentials.emplace("rt-sessione");
    EXPECT_EQ(attach({{"kind", "dropbox"}}), failed("Non connesso a un account Velmora."));
    EXPECT_TRUE(attached().empty());
}

TEST_F(AttachStorageTest, RefusalsAttachNothing) {
    const Answer bad = attach({{"kind", "ftp"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.text.starts_with(
        "invalid args `backend` for command `collega_supporto`: unknown variant `ftp`"))
        << bad.text;

    const ParsedError unlinked = parse_error_string(attach({{"kind", "dropbox"}}).text);
    EXPECT_EQ(unlinked.form, ErrorForm::User);
    EXPECT_EQ(unlinked.key, "err.oauth.collega_prima_disco");
    EXPECT_EQ(unlinked.parameters, (std::vector<ParsedParameter>{{"provider", "Dropbox"}}));
    EXPECT_EQ(unlinked.text, "Collega prima l'account Dropbox, poi crea il disco.");

    const ParsedError plain_http =
        parse_error_string(attach(dav("http://192.0.2.1/dav", "SEGRETO")).text);
    EXPECT_EQ(plain_http.form, ErrorForm::User);
    EXPECT_EQ(plain_http.key, "err.storage.http");

    state->session.session.dropbox_credentials.emplace("rt-sessione");
    state->session.session.cloud.reset();
    const nlohmann::json s3 = {{"kind", "s3"},   {"endpoint", "https://e.example"},
                               {"region", "eu"}, {"bucket", "B"},
                               {"access", "AK"}, {"secret", "SEGRETO"}};
    EXPECT_EQ(attach(s3), failed("Non connesso a un account Velmora."));
    EXPECT_EQ(attach({{"kind", "dropbox"}}), failed("Non connesso a un account Velmora."));
    EXPECT_TRUE(attached().empty());
    EXPECT_TRUE(state->session.session.dropbox_credentials.has_value());
}

TEST_F(AttachStorageTest, AnAttachedStorageIsADestinationUntilSignOut) {
    const nlohmann::json s3 = {{"kind", "s3"},   {"endpoint", "https://e.example"},
                               {"region", "eu"}, {"bucket", "B"},
                               {"access", "AK"}, {"secret", "SEGRETO"}};
    EXPECT_EQ(attach(s3),
              R"({"id":"s3:https://e.example/B","tipo":"byo","provider":"S3","space":"cloud"})");

    const std::string dav_choice =
        R"({"id":"webdav:https://dav.example/d","tipo":"byo","provider":"WebDAV","space":"cloud"})";
    EXPECT_EQ(attach(dav("https://dav.example/d", "primo")), dav_choice);
    EXPECT_EQ(attach(dav("https://dav.example/d", "secondo")), dav_choice);

    state->session.session.dropbox_credentials.emplace("rt-sessione");
    EXPECT_EQ(attach({{"kind", "dropbox"}}),
              R"({"id":"dropbox:byo","tipo":"byo","provider":"Dropbox","space":"cloud"})");
    ASSERT_TRUE(state->session.session.dropbox_credentials.has_value());
    EXPECT_EQ(state->session.session.dropbox_credentials->view(), "rt-sessione");

    // A linked provider account names the storage by its account.
    state->session.session.dropbox_account = "dbid:AAA";
    EXPECT_EQ(
        attach({{"kind", "dropbox"}}),
        R"({"id":"dropbox:dbid:AAA","tipo":"byo","provider":"Dropbox","space":"cloud"})");
    EXPECT_EQ(state->session.session.dropbox_credentials->view(), "rt-sessione");

    const auto kept = attached();
    EXPECT_EQ(kept.size(), 4U);
    EXPECT_EQ(
        kept.at("webdav:https://dav.example/d"),
        (storage::BackendConfig{storage::config::WebDav{"https://dav.example/d", "u", "secondo"}}));
    EXPECT_EQ(kept.at("dropbox:byo"),
              (storage::BackendConfig{storage::config::Dropbox{"rt-sessione"}}));

    const auto found = storage::testing::run_task(
        destination_storage("s3:https://e.example/B", *state, cloud.space));
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->backends, (std::vector<storage::BackendConfig>{storage::config::S3{
                                   "https://e.example", "eu", "B", "AK", "SEGRETO"}}));

    EXPECT_EQ(page.call("logout"), "null");
    const auto gone = storage::testing::run_task(
        destination_storage("s3:https://e.example/B", *state, cloud.space));
    EXPECT_EQ(gone, std::unexpected(std::string("supporto di destinazione sconosciuto")));
}

}  // namespace
}  // namespace velmora::commands::attach_storage_test
