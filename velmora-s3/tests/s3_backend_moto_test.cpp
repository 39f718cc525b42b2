// The S3 back end against moto_server, a real S3 protocol server: the back-end contract and
// what only a real store shows (paging, keys that need encoding, missing buckets, Object Lock,
// signatures checked by the server).

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>
#include <velmora/s3/s3_backend.hpp>
#include <velmora/s3/testing/moto_server.hpp>
#include <velmora/storage/testing/backend_contract.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::s3::s3_backend_moto_test {
namespace {

using namespace std::chrono_literals;
using storage::StorageError;
using storage::testing::bytes_of;
using storage::testing::run_task;
using testing::MotoServer;

const Credentials kAnyCredentials{"AKIAMOTOEXAMPLE", "segreto-moto"};

// One server per test process, stopped at exit; a missing moto_server fails every test here.
MotoServer& shared_moto() {
    static const std::expected<std::unique_ptr<MotoServer>, std::string> started =
        MotoServer::start();
    if (!started) throw std::runtime_error(started.error());
    return **started;
}

std::string fresh_bucket(MotoServer& moto, bool object_lock = false) {
    static int made = 0;
    std::string name = fmt::format("velmora-{}", ++made);
    if (auto created = moto.create_bucket(name, object_lock); !created) {
        throw std::runtime_error(created.error());
    }
    return name;
}

std::shared_ptr<S3Backend> backend_on(MotoServer& moto, const std::string& bucket,
                                      Credentials credentials = kAnyCredentials) {
    auto backend =
        s3_backend_new("s3:" + moto.endpoint() + "/" + bucket, bucket, moto.endpoint(),
                       "eu-south-1", std::move(credentials), storage::kCloudRetryPolicy, 10s);
    if (!backend) throw std::runtime_error(backend.error().message());
    return *backend;
}

struct MotoBackendMaker {
    std::shared_ptr<storage::StorageBackend> make() {
        MotoServer& moto = shared_moto();
        return backend_on(moto, fresh_bucket(moto));
    }
};

using namespace storage::testing;  // the macro names the suite unqualified
INSTANTIATE_TYPED_TEST_SUITE_P(S3, BackendContract, MotoBackendMaker);

class S3MotoTest : public ::testing::Test {
  protected:
    S3MotoTest()
        : moto_(shared_moto()),
          bucket_(fresh_bucket(moto_)),
          backend_(backend_on(moto_, bucket_)) {}

    // Stores every key with its own text as content, 16 uploads in flight.
    void put_all(const std::vector<std::string>& keys) {
        boost::asio::io_context io;
        std::size_t next = 0;
        int failures = 0;
        for (int lane = 0; lane < 16; ++lane) {
            boost::asio::co_spawn(
                io,
                [&]() -> Task<void> {
                    while (next < keys.size()) {
                        const std::string& key = keys[next++];
                        const std::vector<std::uint8_t> bytes = bytes_of(key);
                        const storage::Result<void> stored = co_await backend_->put(key, bytes);
                        if (!stored) ++failures;
                    }
                },
                [](std::exception_ptr failure) {
                    if (failure) std::rethrow_exception(failure);
                });
        }
        io.run();
        EXPECT_EQ(failures, 0);
    }

    MotoServer& moto_;
    std::string bucket_;
    std::shared_ptr<S3Backend> backend_;
};

TEST_F(S3MotoTest, KeysWithBlanksAndAccentsTravelUnchanged) {
    const std::vector<std::string> keys{
        "disks/d 1/città è/frammento ☃ ~x.bin",
        "disks/d 1/città/a+b=c&d;e,f'g(h)!*$@:", "disks/d 1/%2F già codificato%20"};
    for (const std::string& key : keys) {
        const std::vector<std::uint8_t> bytes = bytes_of("contenuto di " + key);
        ASSERT_TRUE(run_task(backend_->put(key, bytes))) << key;
        EXPECT_EQ(run_task(backend_->get(key)), bytes) << key;
    }
    std::vector<std::string> listed = run_task(backend_->list("disks/d 1/città")).value();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{keys[0], keys[1]}));
    ASSERT_TRUE(run_task(backend_->remove(keys[0])));
    EXPECT_EQ(run_task(backend_->get(keys[0])), std::unexpected(StorageError::not_found()));
}

TEST_F(S3MotoTest, ListingGoesOnPastTheFirstPage) {
    std::vector<std::string> keys;
    for (int i = 0; i < 1010; ++i) keys.push_back(fmt::format("disks/d1/obj/{:05}", i));
    put_all(keys);
    ASSERT_TRUE(run_task(backend_->put("disks/d2/state", bytes_of("x"))));

    std::vector<std::string> listed = run_task(backend_->list("disks/d1/")).value();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, keys);
    EXPECT_EQ(run_task(backend_->list("")).value().size(), keys.size() + 1);

    ASSERT_TRUE(run_task(backend_->remove_prefix("disks/d1/")));
    EXPECT_EQ(run_task(backend_->list("")), std::vector<std::string>{"disks/d2/state"});
}

TEST_F(S3MotoTest, NoProviderIdAndNoQuota) {
    const std::vector<std::uint8_t> bytes = bytes_of("frammento");
    const storage::Result<std::optional<std::string>> id =
        run_task(backend_->put_returning_id("disks/d1/a", bytes));
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(*id, std::nullopt);
    EXPECT_EQ(run_task(backend_->get_with_hint("disks/d1/a", "qualsiasi")), bytes);
    EXPECT_EQ(run_task(backend_->quota()), storage::QuotaInfo{});
}

TEST_F(S3MotoTest, AMissingBucketIsABackendErrorNotAnEmptyStore) {
    const auto missing = backend_on(moto_, "velmora-assente");
    const std::unexpected bucket_missing(
        StorageError::refused(storage::StorageRefusal::BucketMissing, "il bucket S3 non esiste"));
    EXPECT_EQ(run_task(missing->put("disks/a", bytes_of("x"))), bucket_missing);
    EXPECT_EQ(run_task(missing->get("catalog")), bucket_missing);
    EXPECT_EQ(run_task(missing->remove_prefix("disks/")), bucket_missing);
    EXPECT_EQ(run_task(missing->remove_prefix_secure("disks/")), bucket_missing);
    EXPECT_EQ(run_task(missing->list("disks/")), bucket_missing);
}

TEST_F(S3MotoTest, ObjectLockAskedOfAnOrdinaryBucketIsRefusedSo) {
    auto locked = s3_backend_new_locked("s3:lock", bucket_, moto_.endpoint(), "eu-south-1",
                                        kAnyCredentials, storage::kCloudRetryPolicy, 10s, 30);
    ASSERT_TRUE(locked) << locked.error().message();
    EXPECT_EQ(run_task((*locked)->put("disks/d1/a", bytes_of("x"))),
              std::unexpected(StorageError::refused(storage::StorageRefusal::ObjectLockMissing,
                                                    "il bucket S3 non ha Object Lock attivo")));
}

TEST_F(S3MotoTest, LockedUploadIsRetainedUntilItsOwnDate) {
    const std::string bucket = fresh_bucket(moto_, true);
    const std::chrono::system_clock::time_point now =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto locked =
        s3_backend_new_locked("s3:lock", bucket, moto_.endpoint(), "eu-south-1", kAnyCredentials,
                              storage::kCloudRetryPolicy, 10s, 30, [now] { return now; });
    ASSERT_TRUE(locked) << locked.error().message();
    ASSERT_TRUE(run_task((*locked)->put("disks/d1/a", bytes_of("conservato"))));
    EXPECT_EQ(run_task((*locked)->get("disks/d1/a")), bytes_of("conservato"));

    // moto answers an unsigned read of an object with 403, and checks no signature here.
    const auto head =
        moto_.request("HEAD", "/" + bucket + "/disks/d1/a",
                      "Authorization: AWS4-HMAC-SHA256 "
                      "Credential=AKIAMOTOEXAMPLE/20260101/us-east-1/s3/aws4_request, "
                      "SignedHeaders=host, Signature=0\r\n",
                      "");
    ASSERT_TRUE(head) << head.error();
    const std::string until =
        fmt::format("{:%Y-%m-%dT%H:%M:%S}",
                    std::chrono::floor<std::chrono::seconds>(now + std::chrono::days(30)));
    EXPECT_NE(head->head.find("x-amz-object-lock-mode: COMPLIANCE"), std::string::npos)
        << head->head;
    EXPECT_NE(head->head.find("x-amz-object-lock-retain-until-date: " + until), std::string::npos)
        << head->head;
}

// A server of its own, which refuses requests whose signature it cannot verify.
TEST(S3MotoSignatureTest, MotoAcceptsOurSignaturesAndRefusesAWrongSecret) {
    auto started = MotoServer::start();
    ASSERT_TRUE(started) << started.error();
    MotoServer& moto = **started;
    const auto user = moto.create_s3_user();
    ASSERT_TRUE(user) << user.error();
    ASSERT_TRUE(moto.create_bucket("velmora-firmato"));
    ASSERT_TRUE(moto.require_signatures());

    const auto backend = backend_on(moto, "velmora-firmato", *user);
    const std::vector<std::uint8_t> bytes = bytes_of("firmato");
    ASSERT_TRUE(run_task(backend->put("disks/d 1/obj a", bytes)));
    EXPECT_EQ(run_task(backend->get("disks/d 1/obj a")), bytes);
    // moto's own check miscomputes percent-encoded query values and non-ASCII paths (real S3
    // takes them, and the botocore fixtures cover them), so this listing asks for plain text.
    const storage::Result<std::vector<std::string>> listed = run_task(backend->list("disks"));
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(*listed, std::vector<std::string>{"disks/d 1/obj a"});
    EXPECT_TRUE(run_task(backend->remove("disks/d 1/obj a")));

    const auto forged =
        backend_on(moto, "velmora-firmato", {user->access_key, "segreto-sbagliato"});
    const auto unknown = backend_on(moto, "velmora-firmato", {"AKIASCONOSCIUTA", "segreto"});
    const std::unexpected keys_refused(
        StorageError::refused(storage::StorageRefusal::Credentials,
                              "chiavi di accesso S3 rifiutate: controlla access key e secret"));
    EXPECT_EQ(run_task(forged->put("disks/x", bytes)), keys_refused);
    EXPECT_EQ(run_task(unknown->put("disks/x", bytes)), keys_refused);
}

}  // namespace
}  // namespace velmora::s3::s3_backend_moto_test
