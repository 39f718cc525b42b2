#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <velmora/storage/retry_policy.hpp>
#include <velmora/storage/testing/backend_contract.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/webdav/testing/apache_dav_server.hpp>
#include <velmora/webdav/webdav_backend.hpp>

namespace velmora::webdav::webdav_backend_integration_test {
namespace {

using namespace std::chrono_literals;
using storage::Result;
using storage::StorageBackend;
using storage::testing::run_task;
using testing::ApacheDavServer;

constexpr const char* kUser = "mario";
constexpr const char* kPassword = "pa:ss è";

// One server for the whole binary, stopped when the program ends.
ApacheDavServer* shared_server() {
    static const std::unique_ptr<ApacheDavServer> server = [] {
        std::expected<std::unique_ptr<ApacheDavServer>, std::string> started =
            ApacheDavServer::start(kUser, kPassword);
        if (!started) {
            ADD_FAILURE() << "server WebDAV non avviato: " << started.error();
            return std::unique_ptr<ApacheDavServer>();
        }
        return std::move(*started);
    }();
    return server.get();
}

// A fresh folder of the server for one test, as the base address of a back end.
std::string fresh_base_url() {
    static std::atomic<int> made{0};
    ApacheDavServer* server = shared_server();
    if (server == nullptr) return "http://127.0.0.1:1/";
    const std::string name = "t" + std::to_string(++made);
    std::filesystem::create_directory(server->data_folder() / name);
    ::chmod((server->data_folder() / name).c_str(), 0777);
    return server->url() + name;
}

std::shared_ptr<WebDavBackend> open_backend(const std::string& base_url,
                                            const char* password = kPassword) {
    return *webdav_backend_new("webdav:" + base_url, base_url, kUser, password,
                               storage::kCloudRetryPolicy, 30s);
}

struct ApacheBackendMaker {
    std::shared_ptr<StorageBackend> make() { return open_backend(fresh_base_url()); }
};

}  // namespace
}  // namespace velmora::webdav::webdav_backend_integration_test

namespace velmora::storage::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(
    Apache, BackendContract, velmora::webdav::webdav_backend_integration_test::ApacheBackendMaker);
}  // namespace velmora::storage::testing

namespace velmora::webdav::webdav_backend_integration_test {
namespace {

class ApacheWebDav : public ::testing::Test {
  protected:
    ApacheWebDav() : base_url_(fresh_base_url()), backend_(open_backend(base_url_)) {}

    void put(std::string_view key, std::string_view content) {
        const std::vector<std::uint8_t> bytes(content.begin(), content.end());
        const Result<void> stored = run_task(backend_->put(key, bytes));
        ASSERT_TRUE(stored) << key << ": " << stored.error().message();
    }

    std::vector<std::string> sorted_list(std::string_view prefix) {
        Result<std::vector<std::string>> keys = run_task(backend_->list(prefix));
        EXPECT_TRUE(keys) << keys.error().message();
        if (!keys) return {};
        std::ranges::sort(*keys);
        return *keys;
    }

    std::filesystem::path folder() const {
        return shared_server()->data_folder() / base_url_.substr(base_url_.rfind('/') + 1);
    }

    std::string base_url_;
    std::shared_ptr<WebDavBackend> backend_;
};

TEST_F(ApacheWebDav, KeysWithBlanksAndAccentsAreStoredUnderTheirOwnNames) {
    const std::vector<std::string> keys = {"disks/d1/obj/nome con spazi", "disks/d1/caffè/€ 1",
                                           "disks/d1/100%+&=;,", "catalogo ünïcode"};
    for (const std::string& key : keys) put(key, key);
    std::vector<std::string> expected = keys;
    std::ranges::sort(expected);
    EXPECT_EQ(sorted_list(""), expected);
    for (const std::string& key : keys) {
        EXPECT_EQ(run_task(backend_->get(key)), std::vector<std::uint8_t>(key.begin(), key.end()));
        EXPECT_TRUE(std::filesystem::exists(folder() / key)) << key;
    }
    ASSERT_TRUE(run_task(backend_->remove("disks/d1/caffè/€ 1")));
    EXPECT_FALSE(std::filesystem::exists(folder() / "disks/d1/caffè/€ 1"));
}

TEST_F(ApacheWebDav, PutReturningIdGivesNoIdAndAHintIsIgnored) {
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    const Result<std::optional<std::string>> id =
        run_task(backend_->put_returning_id("disks/d1/obj/a", bytes));
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(*id, std::nullopt);
    EXPECT_EQ(run_task(backend_->get_with_hint("disks/d1/obj/a", "id-sconosciuto")), bytes);
}

TEST_F(ApacheWebDav, QuotaIsAbsentWhenTheServerTellsNone) {
    EXPECT_EQ(run_task(backend_->quota()), storage::QuotaInfo{});
}

TEST_F(ApacheWebDav, ListingsFollowTheFolders) {
    for (const char* key : {"catalog", "disks/d1/state", "disks/d1/jrnl/00000000000000000001",
                            "disks/d1/obj/a", "disks/d2/state"}) {
        put(key, "x");
    }
    EXPECT_EQ(sorted_list("disks/d1/jrnl/"),
              std::vector<std::string>{"disks/d1/jrnl/00000000000000000001"});
    EXPECT_EQ(sorted_list("disks/d"),
              (std::vector<std::string>{"disks/d1/jrnl/00000000000000000001", "disks/d1/obj/a",
                                        "disks/d1/state", "disks/d2/state"}));
    EXPECT_EQ(sorted_list("cat"), std::vector<std::string>{"catalog"});
    EXPECT_EQ(sorted_list("missing/"), std::vector<std::string>{});
}

TEST_F(ApacheWebDav, RemovalsTakeWholeFoldersAndNeverTheBase) {
    for (const char* key : {"catalog", "disks/d1/state", "disks/d1/obj/a", "disks/d10/state"}) {
        put(key, "x");
    }
    ASSERT_TRUE(run_task(backend_->remove_prefix_secure("disks/d1/")));
    EXPECT_FALSE(std::filesystem::exists(folder() / "disks/d1"));
    EXPECT_FALSE(run_task(backend_->remove_prefix("")));
    EXPECT_EQ(sorted_list(""), (std::vector<std::string>{"catalog", "disks/d10/state"}));
    // The collections were forgotten with the prefix, so a new put makes them again.
    put("disks/d1/obj/b", "y");
    EXPECT_EQ(sorted_list("disks/d1/"), std::vector<std::string>{"disks/d1/obj/b"});
}

TEST_F(ApacheWebDav, AWrongPasswordIsRefusedWithoutShowingIt) {
    const auto intruder = open_backend(base_url_, "sbagliata");
    const Result<std::vector<std::uint8_t>> read = run_task(intruder->get("catalog"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "backend: utente o password WebDAV rifiutati");
    const Result<void> stored = run_task(intruder->put("a/b", std::vector<std::uint8_t>{1}));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message().find("sbagliata"), std::string::npos);
}

}  // namespace
}  // namespace velmora::webdav::webdav_backend_integration_test
