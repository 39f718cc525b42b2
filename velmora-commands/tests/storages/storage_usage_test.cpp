/*
 * Checks the listing of free bytes per storage that the page asks for with spazio_supporti. The
 * rows follow the storages of the local catalog and then those of the cloud one, and the answer is
 * kept in the state's usage_cache until it ages, the session's spaces change or the user leaves.
 * Tests fill the catalogs, script the quota answers and move the clock by hand; the count of quota
 * questions then tells a kept answer from a new one.
 */
#include <sys/statvfs.h>

#include <atomic>
#include <velmora/app/sign_out.hpp>

#include "storage_space_fixture.hpp"

namespace velmora::commands::storage_usage_test {
namespace {

using testing::Answer;
using testing::failed;
using testing::StorageSpaceTest;

using std::chrono::seconds;

class StorageUsageTest : public StorageSpaceTest {
  protected:
    StorageUsageTest() {
        state->usage_clock = [this] { return usage_now.load(); };
    }

    // The answer's rows, with the local row's free bytes checked against the volume's and then
    // written as 0: other programs write on the volume meanwhile.
    nlohmann::ordered_json usage() {
        const Answer answer = page.call("spazio_supporti");
        EXPECT_TRUE(answer.ok) << answer.text;
        if (!answer.ok) return nullptr;
        // The ordered parse keeps the answer's field order, so comparing dumps checks that order
        // too.
        auto rows = nlohmann::ordered_json::parse(answer.text);
        for (auto& row : rows) {
            if (row.at("id") != "local") continue;
            EXPECT_TRUE(row.at("libero").is_number_unsigned()) << answer.text;
            if (row.at("libero").is_number_unsigned()) {
                // Taken in double because the volume's free bytes can have grown since the answer:
                // 5 minus 7 in uint64_t would wrap to a huge number, here it is -2.
                const double difference =
                    static_cast<double>(row.at("libero").get<std::uint64_t>()) -
                    static_cast<double>(volume_free_bytes());
                EXPECT_LT(std::abs(difference), 1e9) << answer.text;
            }
            row["libero"] = 0;
        }
        return rows;
    }

    [[nodiscard]] std::uint64_t volume_free_bytes() const {
        struct statvfs volume {};
        EXPECT_EQ(::statvfs(data_folder().c_str(), &volume), 0);
        // f_bavail counts the blocks an unprivileged user may still take, in units of f_frsize:
        // 1000 blocks of 4096 make 4096000 bytes.
        return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
    }

    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    // The time the answer is aged by.
    std::atomic<std::chrono::steady_clock::time_point> usage_now{start};
};

TEST_F(StorageUsageTest, EachStorageOnceWithItsFreeBytesByTheFreeSpaceRule) {
    EXPECT_EQ(usage().dump(), "[]");

    // a states 123 free, which wins over the 9 that total less used would give; b fails and is
    // null; c has used 700 of 500, which gives 0 and not a wrapped number; d is asked with no
    // quota set and is null.
    storage_of("a").memory->set_quota({.used = 1, .total = 10, .free = 123});
    storage_of("b").faulty->add_fault(
        storage::BackendOperation::Quota,
        storage::Fault::fail(storage::StorageError::backend("rete assente")));
    storage_of("c").memory->set_quota({.used = 700, .total = 500, .free = std::nullopt});
    set_catalog("local", {disk(1, "Locale", {}), disk(2, "Su a", {bucket("a")}),
                          disk(3, "Su b e c", {bucket("b"), bucket("c")})});
    set_catalog("cloud", {disk(4, "Nuvola", {}), disk(5, "Anche su a", {bucket("a")}),
                          disk(6, "Su d", {bucket("d")})});
    // The first, empty answer is still held; at 60 seconds it is too old, so the new catalogs are
    // read.
    usage_now = start + seconds(60);
    EXPECT_EQ(usage().dump(), nlohmann::ordered_json::parse(R"([{"id":"local","libero":0},
                  {"id":"s3:https://s3.example/a","libero":123},
                  {"id":"s3:https://s3.example/b","libero":null},
                  {"id":"s3:https://s3.example/c","libero":0},
                  {"id":"velmora","libero":null},
                  {"id":"s3:https://s3.example/d","libero":null}])")
                                  .dump());
}

TEST_F(StorageUsageTest, AnAnswerServesFiftyNineWholeSecondsWhileTheSessionHoldsItsSpaces) {
    set_catalog("local", {disk(1, "Su a", {bucket("a")})});
    const std::string first = usage().dump();
    EXPECT_EQ(storage_of("a").quota_calls(), 1U);

    // Changed behind the kept answer: equal bytes at 59.999 seconds show that nothing was asked
    // anew, and the change appears at 60.
    storage_of("a").memory->set_quota({.used = std::nullopt, .total = std::nullopt, .free = 5});
    usage_now = start + seconds(59) + std::chrono::milliseconds(999);
    EXPECT_EQ(usage().dump(), first);
    EXPECT_EQ(storage_of("a").quota_calls(), 1U);

    usage_now = start + seconds(60);
    EXPECT_NE(usage().dump(), first);
    EXPECT_EQ(storage_of("a").quota_calls(), 2U);

    EXPECT_EQ(page.call("cloud_disconnect"), "null");
    usage();
    EXPECT_EQ(storage_of("a").quota_calls(), 3U);
}

TEST_F(StorageUsageTest, NoStorageIsShownSignedOutOrLockedEvenFromAFreshAnswer) {
    set_catalog("local", {disk(1, "Su a", {bucket("a")})});
    usage();
    {
        const auto guard = storage::testing::run_task(state->session.mutex.lock());
        app::forget_signed_in_user(*state);
    }
    EXPECT_EQ(page.call("spazio_supporti"), failed("Non autenticato."));
    EXPECT_FALSE(state->usage_cache.with([](const auto& cache) { return cache.has_value(); }));

    state->session.session.local_space = local;
    usage();
    EXPECT_EQ(page.call("logout"), "null");
    EXPECT_EQ(page.call("spazio_supporti"), failed("Non autenticato."));
    // One question from each of the two signed-in listings; the refused calls asked none.
    EXPECT_EQ(storage_of("a").quota_calls(), 2U);
}

TEST_F(StorageUsageTest, ACatalogThatDoesNotLoadAnswersItsText) {
    const std::vector<std::uint8_t> damaged(40, 0xAB);
    ASSERT_TRUE(storage::testing::run_task(store_of(kLocalName).put("catalog", damaged)));
    // Loading the same bytes directly gives the text to expect, so the test does not fix its
    // wording.
    const auto loaded =
        storage::testing::run_task(state::load_active_disk_entries(local->records()));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(page.call("spazio_supporti"), failed(loaded.error().message()));
}

TEST_F(StorageUsageTest, ASlowQuotaHoldsNoOtherCommandUp) {
    set_catalog("local", {disk(1, "Su a", {bucket("a")})});
    storage_of("a").faulty->add_fault(storage::BackendOperation::Quota,
                                      storage::Fault::delay(seconds(2)));
    const int listing = pages->send("spazio_supporti");
    // Makes sure the listing is already waiting on its quota, so that the next call really runs
    // beside it. That call has to come back within the 2 seconds for the empty cache below to
    // hold.
    ASSERT_TRUE(eventually([&] { return storage_of("a").quota_calls() == 1; }));

    EXPECT_EQ(pages->call("supporti_del_disco", {{"name", "Su a"}, {"space", "local"}}),
              R"(["s3:https://s3.example/a"])");
    // The listing keeps its answer only once its quota has come back.
    EXPECT_FALSE(state->usage_cache.with([](const auto& cache) { return cache.has_value(); }));
    EXPECT_EQ(pages->answer(listing), R"([{"id":"s3:https://s3.example/a","libero":null}])");
}

}  // namespace
}  // namespace velmora::commands::storage_usage_test
